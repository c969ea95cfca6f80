"""The settings page of the SDI/composite card: its reply carries the
hardware flag of the card's record, and its settings reach the image as on
the HDMI card."""
from card import Card

from test_web_settings import channel_body, channel_of, image_cells, post


def test_sdi_card_settings_page():
    with Card(board="sdi") as card:
        data = post(card, "GetSubboardParam.w")["data"]
        assert data["hardflag"] in (0, 1)
        assert list(data)[:3] == ["hdcpstatus", "vixsthrough", "hardflag"]
        assert data["vixsthrough"] == 1  # the SDI card's outputs go straight through by default
        assert post(card, "SetSubboardParam.w", channel_body(0, {"gopsize": 36, "videoencodertype": 0}))["code"] == 0
        ch = channel_of(post(card, "GetSubboardParam.w"), 0)
        assert ch["gopsize"] == 36 and ch["videoencodertype"] == 0
        assert card.wait_for(lambda: image_cells(card).get(0x2000 + 81) == 36, timeout=20)
