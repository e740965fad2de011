#pragma once
// Resolving one share line: the kind table, its link rewrites, and what the
// window shows once a link is resolved.

#include <string>

#include "resolve/resolvers.h"
#include "state/app_context.h"

namespace morwent {

enum class ShareLine { one, two };

// What resolve_share_line left behind, read in the same locked step that
// published it.
struct ShareLineResult {
  bool published = false;  // false when the record was superseded; nothing was written
  bool kind_known = false;
  bool resolved = false;   // status_text is exactly "OK" and direct_url is not empty
  std::string status_text;
  std::string resolver_message;
};

// Picks the resolver by the line's kind, applies the kind's link rewrite to
// the line's link field, runs the resolver and writes direct_url,
// request_header and status_text (plus the resolver's side fields). An
// unknown kind writes nothing. Runs on the caller's thread; the request is
// made outside the state lock.
ShareLineResult resolve_share_line(AppContext& ctx, const Resolvers& resolvers, ShareLine line,
                                   const StillCurrent& current = always_current);

// "解析直链地址成功" in status_label and start_button enabled. From a worker
// it is posted to the UI thread and skipped there when no longer current.
void show_resolved(AppContext& ctx, const StillCurrent& current = always_current);

// "https://" + host + "/t/" + the share code after the first "code=", up to
// a second "code=" or the end. The link unchanged when it has no "code=" or
// nothing follows it.
std::string tianyi_short_link(const std::string& link, const std::string& tianyi_host);

}  // namespace morwent
