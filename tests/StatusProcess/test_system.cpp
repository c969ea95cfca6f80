// Hardware and user slot numbers of the chassis, and the board-management
// helpers for MAC addresses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "CommonModules/System/system.h"
#include "MNG/bmn.h"
#include "zk_test.h"

TEST(ChassisSlots, WithoutASlotMapFromTheBackBoard)
{
    // No slot map has been loaded from the back board at this point.
    EXPECT_FALSE(ZKSYS_IsSlotMapFromeBaseboard());
    for (u8 slot = 0; slot <= 20; ++slot) {
        // Type 0 maps every slot from 0 to 20 to itself in both directions.
        EXPECT_EQ(ZKSYS_HWSlot2UISlot(0, slot), slot);
        EXPECT_EQ(ZKSYS_UISlot2HWSlot(0, slot), slot);
    }
    // Type 1 uses a fixed table, checked in both directions: hardware 8 is UI 2, 9 is 1, 10 is 0,
    // 11 is 5, 12 is 3, 13 is 4, 14 is 6 and 16 is 16.
    const u8 hw[] = {8, 9, 10, 11, 12, 13, 14, 16};
    const u8 ui[] = {2, 1, 0, 5, 3, 4, 6, 16};
    for (size_t i = 0; i < sizeof hw; ++i) {
        EXPECT_EQ(ZKSYS_HWSlot2UISlot(1, hw[i]), ui[i]);
        EXPECT_EQ(ZKSYS_UISlot2HWSlot(1, ui[i]), hw[i]);
    }
    // Slots that are not in the type 1 table return 0xFF in either direction.
    EXPECT_EQ(ZKSYS_HWSlot2UISlot(1, 15), 0xFF);
    EXPECT_EQ(ZKSYS_HWSlot2UISlot(1, 0), 0xFF);
    EXPECT_EQ(ZKSYS_UISlot2HWSlot(1, 7), 0xFF);
    EXPECT_EQ(ZKSYS_UISlot2HWSlot(1, 17), 0xFF);
}

TEST(ChassisSlots, WithTheBackBoardsMap)
{
    // The map is indexed by UI slot and holds the hardware slot. map[0] = 16 makes hardware 16
    // into UI 0, and map[1] = 0 makes hardware 0 into UI 1.
    const u8 map[17] = {16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // A null map is refused with -1.
    EXPECT_EQ(ZKSYS_SetSlotMap(nullptr), -1);
    ASSERT_EQ(ZKSYS_SetSlotMap(map), 0);
    ZKSYS_SetSlotMapFromeBaseboard();
    // Once the map is marked as coming from the back board, both types use it.
    for (u8 type : {0, 1}) {
        EXPECT_EQ(ZKSYS_HWSlot2UISlot(type, 16), 0);
        EXPECT_EQ(ZKSYS_HWSlot2UISlot(type, 0), 1);
        // Slots beyond the 17 map entries pass through unchanged.
        EXPECT_EQ(ZKSYS_HWSlot2UISlot(type, 20), 20);
        EXPECT_EQ(ZKSYS_UISlot2HWSlot(type, 1), 0);
        EXPECT_EQ(ZKSYS_UISlot2HWSlot(type, 0), 16);
        EXPECT_EQ(ZKSYS_UISlot2HWSlot(type, 17), 17);
    }
    u8 out[17] = {0};
    ASSERT_EQ(ZKSYS_GetSlotMap(out), 0);
    EXPECT_EQ(memcmp(out, map, sizeof map), 0);
}

TEST(ChassisSlots, ClockAndFlags)
{
    setenv("TZ", "UTC", 1);
    zktest::ClearJournal();
    EXPECT_EQ(ZKSYS_SetSystemTime(0), 0);
    // 0x5F5E1000 is 1600000000, the same instant as in the status test.
    EXPECT_EQ(ZKSYS_SetSystemTime(0x5F5E1000), 0);
    EXPECT_EQ(zktest::JournalLines(),
              (std::vector<std::string>{"date -s \"1970-01-01 00:00:00\"", "date -s \"2020-09-13 12:26:40\""}));
    EXPECT_EQ(ZKSYS_GetIsTrv900(), FALSE);
    ZKSYS_SetIsTrv900(true);
    EXPECT_EQ(ZKSYS_GetIsTrv900(), TRUE);
    ZKSYS_SetHxpType(3);
    EXPECT_EQ(ZKSYS_GetHxpType(), 3u);
}

TEST(BoardManagement, MacAddresses)
{
    const struct {
        u8 mac[6];
        u32 valid;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 1},
        {{0x02, 0, 0, 0, 0, 1}, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(BMN_IsVaildMacAddress(c.mac), c.valid);
    u8 mac[6] = {0};
    // The default address ends in 0xFF, 0xFF and then the slot number.
    EXPECT_EQ(BMN_InitDefaultMacAddress(7, mac), 0u);
    EXPECT_EQ(mac[3], 0xFF);
    EXPECT_EQ(mac[4], 0xFF);
    EXPECT_EQ(mac[5], 7);
    EXPECT_EQ(BMN_IsVaildMacAddress(mac), 1u);
    // Not a multicast address.
    EXPECT_EQ(mac[0] & 1, 0);
    // A null output buffer returns 1 instead of 0.
    EXPECT_EQ(BMN_InitDefaultMacAddress(7, nullptr), 1u);
}
