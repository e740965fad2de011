#pragma once
// Scripted stand-ins for the resolvers that make requests, so dispatch and
// failover can be driven without a link-parse service. Thread-safe: the
// share-line-2 worker calls them from its own thread.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "resolve/resolvers.h"

namespace morwent::test {

struct ParseCall {
  std::string kind, link, code, sign;
  bool operator==(const ParseCall&) const = default;
};

struct BackupCall {
  std::string address, link, code;
  bool operator==(const BackupCall&) const = default;
};

class FakeResolvers {
 public:
  // Outcome for a link; a link without one fails as an unreachable service.
  void script(const std::string& link, ParseOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_[link] = std::move(outcome);
  }
  // Makes the request for this link wait until release() is called.
  void hold(const std::string& link) {
    std::lock_guard lock(mutex_);
    held_link_ = link;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  // Backup outcomes, one per call in order; an empty queue fails.
  void script_backup(UcBackupOutcome outcome) {
    std::lock_guard lock(mutex_);
    backups_.push_back(std::move(outcome));
  }

  std::vector<ParseCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<BackupCall> backup_calls() const {
    std::lock_guard lock(mutex_);
    return backup_calls_;
  }

  Resolvers resolvers() {
    Resolvers r;
    r.parse_service_resolve = [this](AppContext&, const std::string& kind, const std::string& link,
                                     const std::string& code, const std::string& sign) {
      std::unique_lock lock(mutex_);
      calls_.push_back({kind, link, code, sign});
      if (link == held_link_) {
        holding_ = true;
        cv_.wait(lock, [&] { return released_; });
        holding_ = false;
      }
      auto it = outcomes_.find(link);
      return it == outcomes_.end() ? ParseOutcome{} : it->second;
    };
    r.resolve_uc_backup = [this](AppContext&, const std::string& address, const std::string& link,
                                 const std::string& code) {
      std::lock_guard lock(mutex_);
      backup_calls_.push_back({address, link, code});
      if (backups_.empty()) return UcBackupOutcome{"", std::string("cookie: ")};
      auto next = backups_.front();
      backups_.pop_front();
      return next;
    };
    return r;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, ParseOutcome> outcomes_;
  std::deque<UcBackupOutcome> backups_;
  std::vector<ParseCall> calls_;
  std::vector<BackupCall> backup_calls_;
  std::string held_link_ = "\x01none";
  bool holding_ = false;
  bool released_ = false;
};

}  // namespace morwent::test
