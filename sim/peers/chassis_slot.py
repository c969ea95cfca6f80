#!/usr/bin/python3
"""Another card of the chassis (slot 0 to 15), as the card meets it.

  chassis_slot.py serve --root ZK_ROOT --slot N [--dir DIR]
      An IPComm server on port 8000 (run it inside the slot's own network
      namespace) that records what the card sends this slot and answers by
      policy (see chassis_peer.py). DIR defaults to $ZK_ROOT/sim/slot<N>.
  chassis_slot.py record --to CARD --slot N [--set field=value ...]
      Pushes this slot's resource record to the card (command 257), e.g.
      --set u32IPAddress=198.51.100.31 --set u8MACAddress=02aabbccdd1f
  chassis_slot.py send|message ...   any other frame (chassis_peer.py)
"""
import os
import sys

import chassis_peer as peer


def main():
    parser, sub = peer.make_parser('A card in another slot', 0)
    s = sub.add_parser('serve')
    s.add_argument('--root', required=True)
    s.add_argument('--slot', type=int, required=True)
    s.add_argument('--dir')
    s.add_argument('--bind', default='0.0.0.0')
    args = parser.parse_args()
    if args.command != 'serve':
        return peer.run_client_command(args)
    directory = args.dir or os.path.join(args.root, 'sim', 'slot%d' % args.slot)
    os.makedirs(directory, exist_ok=True)
    ready = os.path.join(directory, 'ready')
    try:
        os.unlink(ready)
    except OSError:
        pass
    server = peer.IPCommServer(directory, args.slot, args.bind)
    server.start()
    with open(ready, 'w') as f:
        f.write('%d\n' % os.getpid())
    peer.wait_forever()
    return 0


if __name__ == '__main__':
    sys.exit(main())
