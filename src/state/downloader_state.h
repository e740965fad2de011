#pragma once
// The one process-wide record shared by the UI thread and the workers.
// Every access goes through the lock, so readers never see a torn text;
// sequences that must not interleave use with().

#include <cstdint>
#include <mutex>
#include <string>

namespace morwent {

// Texts are GBK byte strings.
struct StateFields {
  int code_page = 936;
  std::string status_text;
  std::string download_gid;
  std::string direct_url;
  std::string file_name;
  std::string download_dir;
  std::string request_header;
  std::uint64_t worker_thread_id = 0;
  std::string rpc_port;
  std::int64_t required_space_gb = 0;
  std::string progress_percent;
  bool extraction_done = false;
  std::string client_exe_path;
  std::string client_folder;
  std::string shortcut_name;
  std::string access_key;
  std::string music_id;
  std::string title;
  std::string music_file;
  std::string rpc_secret;
  bool resolve_retry_done = false;
  std::string uc_header;
  std::string line2_error;
  std::string resolver_message;
  std::string line2_start_key;
  std::string line1_error;
  std::string line1_kind;
  std::string line1_link;
  std::string line1_code;
  std::string line1_start_key;
  std::string share_sign;
  std::string line2_link;
  std::string line2_code;
  std::string line2_kind;
  std::string quark_header;
  std::string weiyun_header;
  std::string feishu_header;
  std::string pan123_header;
};

class DownloaderState {
 public:
  template <typename T>
  T get(T StateFields::*field) const {
    std::lock_guard lock(mutex_);
    return fields_.*field;
  }

  template <typename T, typename V>
  void set(T StateFields::*field, V&& value) {
    std::lock_guard lock(mutex_);
    fields_.*field = std::forward<V>(value);
  }

  // Runs fn(StateFields&) under the lock. fn must not call back into this
  // object or wait for another thread.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(fields_);
  }

  StateFields snapshot() const {
    std::lock_guard lock(mutex_);
    return fields_;
  }

 private:
  mutable std::mutex mutex_;
  StateFields fields_;
};

}  // namespace morwent
