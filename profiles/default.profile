# Built-in settings of a build. Every outside service points at the local
# peer kit (tools/peers/kit.py) on 127.0.0.1, so a fresh checkout runs the
# whole road. A release profile names the real hosts and port 5555.
title = Morwent
access_key = MWdemo0123456789abcd
music_id = 224327
config_line1 = 127.0.0.1:25555
config_line2 = 127.0.0.1:25556
aria2_port = 21008
rpc_secret = 731
parse_service_host = 127.0.0.1:28443
tianyi_host = 127.0.0.1:28080
second_parser_host = 127.0.0.1:28080
uc_drive_host = 127.0.0.1:28080
music_base_url = http://127.0.0.1:28080
ca_file = @PEER_DIR@/ca.pem
