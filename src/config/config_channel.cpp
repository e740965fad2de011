#include "config/config_channel.h"

#include <optional>
#include <tuple>

#include "config/reply.h"
#include "config/safe_names.h"
#include "platform/process.h"
#include "resolve/lanzou_fallback.h"
#include "util/code_page.h"
#include "util/text.h"

namespace morwent {

namespace {

constexpr const char* kNoticeTitle = "温馨提示";
constexpr const char* kServerNoticeTitle = "新信息提示";
constexpr const char* kUnsafeRecordText =
    "下载配置中的文件名或安装目录不安全，已停止下载。\r\n请联系客服更新下载配置。";

}  // namespace

ConfigChannel::ConfigChannel(AppContext& ctx, Resolvers resolvers, ConfigHooks hooks)
    : ctx_(ctx),
      resolvers_(std::move(resolvers)),
      hooks_(std::move(hooks)),
      generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      client_(ctx.dispatcher) {
  // The handler captures this, so every reply is routed into on_config_reply of this object.
  client_.set_data_handler([this](std::string bytes) { on_config_reply(std::move(bytes)); });
}

ConfigChannel::~ConfigChannel() {
  {
    std::lock_guard lock(stop_mutex_);
    // Set under the mutex and then notified, so a reconnect worker inside wait_for wakes at once
    // instead of sleeping out the pause.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  client_.shutdown();
  // Workers only post to the UI thread, never wait for it, so joining here is safe.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // Threads are moved out under the lock and joined without holding it.
    threads = std::move(workers_);
    if (reconnect_.joinable()) threads.push_back(std::move(reconnect_));
  }
  for (auto& t : threads) t.join();
  client_.disconnect();
}

void ConfigChannel::trace(const std::string& event) const {
  if (hooks_.trace) hooks_.trace(event);
}

StillCurrent ConfigChannel::current_for(std::uint64_t generation) const {
  // Captures the shared counter rather than this, so the check keeps working wherever the closure
  // runs; any later record or refusal makes it false.
  return [gen = generation_, generation] { return gen->load() == generation; };
}

bool ConfigChannel::connect_line(int config_line) {
  const std::string& address = config_line == 1 ? ctx_.settings.config_line1 : ctx_.settings.config_line2;
  bool ok = client_.connect(address);
  trace("connect config" + std::to_string(config_line) + (ok ? " ok" : " failed"));
  // Each successful connect sends the request at once, carrying the access key as it stands at
  // that moment.
  if (ok) send(request_text(ctx_.state.get(&StateFields::access_key)));
  return ok;
}

void ConfigChannel::send(const std::string& text) {
  trace("send " + text);
  client_.send(text);  // a lost message goes unnoticed, as the server expects no acknowledgement
}

void ConfigChannel::open_config_channel() {
  if (connect_line(1)) return;
  std::lock_guard lock(threads_mutex_);
  reconnect_ = std::thread([this] { reconnect_worker(); });
}

void ConfigChannel::reconnect_worker() {
  auto stopping = [this] {
    std::lock_guard lock(stop_mutex_);
    return stopping_;
  };
  for (int cycle = 1; cycle <= kReconnectCycles; ++cycle) {
    if (stopping()) return;
    if (connect_line(1)) return;
    if (stopping()) return;
    if (connect_line(2)) return;
    trace("wait " + std::to_string(kReconnectPause.count()));
    // A wait hook replaces the pause entirely; without one, the wait ends early once stopping_ is
    // set.
    if (hooks_.wait) {
      hooks_.wait(kReconnectPause);
    } else {
      std::unique_lock lock(stop_mutex_);
      stop_cv_.wait_for(lock, kReconnectPause, [this] { return stopping_; });
    }
  }
  trace("give up");
}

void ConfigChannel::disconnect() { client_.disconnect(); }

void ConfigChannel::on_config_reply(std::string bytes) {
  // Cuts at the first NUL; a reply without one is kept whole.
  std::string text = bytes.substr(0, bytes.find('\0'));
  trace("reply " + text);
  // A reply of exactly 1 or 4 shows a notice and ends the process, through the terminate hook when
  // one is set.
  if (text == "1" || text == "4") {
    ctx_.ui.message_box(gbk(text == "1" ? "保存成功，并生成下载器" : "线路不可用"), gbk(kServerNoticeTitle),
                        MessageIcon::none);
    trace("terminate");
    if (hooks_.terminate) {
      hooks_.terminate();
    } else {
      terminate_self();
    }
    return;
  }
  // Replies without the separator are ignored, and so is a record whose field count matches
  // neither layout.
  if (gbk_find(text, "[]") == std::string::npos) return;
  auto fields = split_reply(text);
  if (fields.size() == kConfigRecordFields) {
    handle_record(fields);
  } else if (fields.size() == kUcBackupRecordFields) {
    handle_backup(fields);
  }
}

void ConfigChannel::refuse_record() {
  // Supersedes whatever an earlier record still has running, and keeps the
  // start button from acting on an earlier link.
  ctx_.state.with([&](StateFields& f) {
    generation_->fetch_add(1);
    f.status_text.clear();
    f.direct_url.clear();
  });
  ctx_.ui.set_enabled(Role::start_button, false);
  ctx_.ui.message_box(gbk(kUnsafeRecordText), gbk(kNoticeTitle), MessageIcon::information);
}

void ConfigChannel::handle_record(const std::vector<std::string>& fields) {
  // Fields 5 to 7 are checked before any field is stored, so a refused record leaves the earlier
  // stored fields in place.
  if (!config_names_safe(fields[5], fields[6], fields[7])) {
    trace("refused");
    refuse_record();
    return;
  }
  const std::uint64_t generation = ctx_.state.with([&](StateFields& f) {
    f.line1_kind = fields[0];
    f.line1_link = fields[1];
    f.line1_code = fields[2];
    f.line1_start_key = fields[3];
    f.share_sign = fields[4];
    f.file_name = fields[5];
    f.client_folder = fields[6];
    f.client_exe_path = fields[7];
    f.line2_link = fields[8];
    f.line2_code = fields[9];
    f.line2_kind = fields[10];
    f.line2_start_key = fields[11];
    // fetch_add returns the old value, so + 1 is the generation this record now owns.
    return generation_->fetch_add(1) + 1;
  });
  const StillCurrent current = current_for(generation);

  ShareLineResult line1 = resolve_share_line(ctx_, resolvers_, ShareLine::one, current);
  if (!line1.published) return;
  if (line1.resolved) {
    show_resolved(ctx_, current);
    return;
  }
  ctx_.state.with([&](StateFields& f) {
    if (current()) f.line1_error = line1.status_text;
  });
  send_report(ShareLine::one, current);
  std::lock_guard lock(threads_mutex_);
  workers_.emplace_back([this, generation] { line2_worker(generation); });
}

void ConfigChannel::line2_worker(std::uint64_t generation) {
  const StillCurrent current = current_for(generation);
  ShareLineResult line2 = resolve_share_line(ctx_, resolvers_, ShareLine::two, current);
  if (!line2.published) return;
  if (line2.resolved) {
    show_resolved(ctx_, current);
    return;
  }
  auto [kind1, kind2, key] = ctx_.state.with([](StateFields& f) {
    return std::tuple{f.line1_kind, f.line2_kind, f.access_key};
  });
  // A lanzouU kind on either line switches to the lanzou fallback. A UC kind instead asks the
  // server for a backup record, which comes back through on_config_reply into handle_backup.
  if (kind1 == "lanzouU" || kind2 == "lanzouU") {
    lanzou_fallback(ctx_, current);
    return;
  }
  if (kind1 == "UC" || kind2 == "UC") {
    if (current()) send(backup_request_text(key));
    return;
  }
  bool still = ctx_.state.with([&](StateFields& f) {
    // The current check and the store happen under one state lock, so a newer record cannot slip
    // in between them.
    if (!current()) return false;
    f.line2_error = line2.status_text;
    return true;
  });
  if (!still) return;
  send_report(ShareLine::two, current);
  report_both_lines_failed(current);
}

void ConfigChannel::handle_backup(const std::vector<std::string>& fields) {
  // Tied to the generation at arrival, so a record that arrives later supersedes this backup.
  const StillCurrent current = current_for(generation());
  const std::string& address = fields[0];
  std::string link = fields[1];
  std::string code = fields[2];
  ctx_.state.set(&StateFields::resolve_retry_done, false);
  // Everything from ?public on is dropped, and a code of 0 means no code.
  if (gbk_find(link, "?public") != std::string::npos) link = text_before_first(link, "?public");
  if (code == "0") code.clear();

  // Each attempt stores the header when one came back and always overwrites direct_url, even with
  // an empty value.
  auto attempt = [&] {
    UcBackupOutcome outcome = resolvers_.resolve_uc_backup(ctx_, address, link, code);
    ctx_.state.with([&](StateFields& f) {
      if (outcome.uc_header) f.uc_header = *outcome.uc_header;
      f.direct_url = outcome.direct_url;
    });
    return !outcome.direct_url.empty();
  };
  bool found = attempt();
  if (!found) {
    found = attempt();  // once more, never a third time
    // resolve_retry_done is set only after both attempts fail.
    if (!found) ctx_.state.set(&StateFields::resolve_retry_done, true);
  }
  if (found) {
    ctx_.state.with([](StateFields& f) {
      f.request_header = f.uc_header;
      f.status_text = "OK";
    });
    show_resolved(ctx_, current);
    return;
  }
  // The backup leaves status_text as share line 2's last request left it.
  ctx_.state.with([](StateFields& f) { f.line2_error = f.status_text; });
  send_report(ShareLine::two, current);
  report_both_lines_failed(current);
}

void ConfigChannel::send_report(ShareLine line, const StillCurrent& current) {
  auto text = ctx_.state.with([&](StateFields& f) -> std::optional<std::string> {
    if (!current()) return std::nullopt;
    // Built inside the state lock and only while still current; the send happens outside the lock.
    // The start key is the one of the line being reported.
    return report_text(line, f.access_key, f.resolver_message,
                       line == ShareLine::one ? f.line1_start_key : f.line2_start_key);
  });
  if (text) send(*text);
}

void ConfigChannel::report_both_lines_failed(const StillCurrent& current) {
  auto text = ctx_.state.with([&](StateFields& f) -> std::optional<std::string> {
    if (!current()) return std::nullopt;
    return both_lines_failed_text(f.line1_error, f.line2_error);
  });
  if (text) show_message(std::move(*text), current);
}

void ConfigChannel::show_message(std::string text, const StillCurrent& current) {
  // The closure owns copies of the text and of current, so it outlives this call when posted.
  // current is checked again when it runs, which drops messages for a superseded record.
  auto show = [&ui = ctx_.ui, text = std::move(text), current] {
    if (current()) ui.message_box(text, gbk(kNoticeTitle), MessageIcon::information);
  };
  if (ctx_.dispatcher.on_ui_thread()) {
    show();
  } else {
    ctx_.dispatcher.post(std::move(show));
  }
}

}  // namespace morwent
