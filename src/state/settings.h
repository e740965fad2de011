#pragma once
// Built-in settings. A build compiles one profile in (builtin_settings());
// tests hand the core a Settings value of their own instead.

#include <string>

namespace morwent {

// Values are UTF-8 as written in the profile. Addresses are "host:port".
struct Settings {
  std::string title;
  std::string access_key;        // sent to the configuration server, never shown
  std::string music_id;
  std::string config_line1;
  std::string config_line2;
  std::string aria2_port;
  std::string rpc_secret;        // the profile's value; aria2 itself runs with a per-run secret
  std::string parse_service_host;
  std::string tianyi_host;
  std::string second_parser_host;
  std::string uc_drive_host;
  std::string music_base_url;    // scheme://host:port, no trailing slash
  std::string ca_file;           // extra CA bundle for HTTPS peers; empty: the system's only
};

Settings builtin_settings();

}  // namespace morwent
