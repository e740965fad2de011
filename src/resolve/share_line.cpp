/*
 * Resolves one of the two stored share lines into a direct link. resolve_share_line reads the
 * line's kind, link and code and the share sign under the state lock, looks the kind up in
 * kKindTable, and rewrites the stored link as the row says. It then leaves the lock, and either
 * uses the link itself as the direct link or asks the parse-service resolver. A second locked step
 * publishes the outcome, and StillCurrent is checked in both steps. show_resolved then updates the
 * window on the UI thread.
 */
#include "resolve/share_line.h"

#include <array>
#include <string_view>

#include "util/code_page.h"
#include "util/text.h"

namespace morwent {

namespace {

enum class Rewrite { none, cut_public, tianyi };
enum class Via { parse_service, fixed_link, pan123 };

// One row per kind, giving the link rewrite, how the direct link is obtained, and the state field
// that holds the kind's download header block.
struct KindRow {
  std::string_view kind;
  Rewrite rewrite;
  Via via;
  std::string StateFields::*header;  // nullptr: the fixed user-agent line
};

// Tried in this order; names compare byte for byte.
const std::array<KindRow, 18> kKindTable{{
    {"Quark", Rewrite::none, Via::parse_service, &StateFields::quark_header},
    {"UC", Rewrite::cut_public, Via::parse_service, &StateFields::uc_header},
    {"weiyun", Rewrite::none, Via::parse_service, &StateFields::weiyun_header},
    {"guding", Rewrite::none, Via::fixed_link, nullptr},
    {"QQmail", Rewrite::none, Via::parse_service, nullptr},
    {"feijipan", Rewrite::none, Via::parse_service, nullptr},
    {"feishu", Rewrite::none, Via::parse_service, &StateFields::feishu_header},
    {"Cloudreve", Rewrite::none, Via::parse_service, nullptr},
    {"123pan", Rewrite::none, Via::pan123, &StateFields::pan123_header},
    {"lanzouU", Rewrite::none, Via::parse_service, nullptr},
    {"ecpan", Rewrite::none, Via::parse_service, nullptr},
    {"360safe", Rewrite::none, Via::parse_service, nullptr},
    {"chaoxing", Rewrite::none, Via::parse_service, nullptr},
    {"139pan", Rewrite::none, Via::parse_service, nullptr},
    {"tianyi", Rewrite::tianyi, Via::parse_service, nullptr},
    {"wopan", Rewrite::none, Via::parse_service, nullptr},
    {"lecloud", Rewrite::none, Via::parse_service, nullptr},
    {"CowTransfer", Rewrite::none, Via::parse_service, nullptr},
}};

const KindRow* find_row(std::string_view kind) {
  for (const auto& row : kKindTable) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

bool contains(std::string_view text, std::string_view needle) {
  return gbk_find(text, needle) != std::string_view::npos;
}

// Member pointers to one share line's three fields, so the same code serves either line.
struct LineFields {
  std::string StateFields::*kind;
  std::string StateFields::*link;
  std::string StateFields::*code;
};

LineFields fields_of(ShareLine line) {
  if (line == ShareLine::one) return {&StateFields::line1_kind, &StateFields::line1_link, &StateFields::line1_code};
  return {&StateFields::line2_kind, &StateFields::line2_link, &StateFields::line2_code};
}

// resolved needs both a status of "OK" and a non-empty link, so an empty link reported as "OK" is
// not resolved.
void read_outcome(const StateFields& f, ShareLineResult& result) {
  result.resolved = f.status_text == "OK" && !f.direct_url.empty();
  result.status_text = f.status_text;
  result.resolver_message = f.resolver_message;
}

}  // namespace

std::string tianyi_short_link(const std::string& link, const std::string& tianyi_host) {
  static constexpr std::string_view kMarker = "code=";
  auto first = gbk_find(link, kMarker);
  if (first == std::string::npos) return link;
  auto start = first + kMarker.size();
  // The share code ends where a second "code=" begins; for "...?code=A1&code=B2" it is "A1&".
  auto next = gbk_find(link, kMarker, start);
  std::string share_code = link.substr(start, next == std::string::npos ? std::string::npos : next - start);
  // Nothing to shorten to: keep the link as it came.
  if (share_code.empty()) return link;
  return "https://" + tianyi_host + "/t/" + share_code;
}

ShareLineResult resolve_share_line(AppContext& ctx, const Resolvers& resolvers, ShareLine line,
                                   const StillCurrent& current) {
  const LineFields lf = fields_of(line);
  const std::string tianyi_host = gbk(ctx.settings.tianyi_host);
  ShareLineResult result;
  const KindRow* row = nullptr;
  std::string kind, link, code, sign;

  // Rewrite the link field and take the inputs in one step.
  bool go_on = ctx.state.with([&](StateFields& f) {
    if (!current()) return false;
    // Set before the kind check, so an unknown kind still reports published, with kind_known false
    // and the outcome fields read as they were.
    result.published = true;
    kind = f.*lf.kind;
    row = find_row(kind);
    if (row == nullptr) {
      read_outcome(f, result);
      return false;
    }
    result.kind_known = true;
    std::string& link_field = f.*lf.link;
    // Only UC links are cut, and only when "?public" occurs. The rewrite is written back to the
    // state, so later steps and any second call see the shortened link.
    if (row->rewrite == Rewrite::cut_public && contains(link_field, "?public")) {
      link_field = text_before_first(link_field, "?public");
    } else if (row->rewrite == Rewrite::tianyi) {
      link_field = tianyi_short_link(link_field, tianyi_host);
    }
    link = link_field;
    code = f.*lf.code;
    sign = f.share_sign;
    return true;
  });
  if (!go_on) return result;

  // guding always uses its link as it is. 123pan does so only when the link contains "vip";
  // otherwise it goes to the parse service like the other kinds.
  const bool fixed = row->via == Via::fixed_link || (row->via == Via::pan123 && contains(link, "vip"));
  ParseOutcome outcome;
  if (fixed) {
    outcome.direct_url = link;
    outcome.status_text = "OK";
  } else {
    outcome = resolvers.parse_service_resolve(ctx, kind, link, code, sign);
  }

  // Checked again here because the record may have been superseded while the request ran. In that
  // case nothing is written and published turns false.
  ctx.state.with([&](StateFields& f) {
    if (!current()) {
      result.published = false;
      return;
    }
    f.direct_url = outcome.direct_url;
    f.status_text = outcome.status_text;
    // A fixed link leaves the previous resolver_message and header fields untouched.
    if (!fixed) {
      f.resolver_message = outcome.resolver_message;
      if (row->header != nullptr && outcome.header_block) f.*row->header = *outcome.header_block;
    }
    // The kind's header field is used even when this reply brought no block, so its earlier
    // contents then apply. Fixed links and kinds without a header field get the fixed user-agent
    // line.
    f.request_header = (row->header != nullptr && !fixed) ? f.*row->header : std::string(kFixedUserAgentLine);
    read_outcome(f, result);
  });
  return result;
}

void show_resolved(AppContext& ctx, const StillCurrent& current) {
  // current is copied into the closure because a posted closure runs after this call returns.
  // ctx.ui is held by reference, so it must outlive the closure.
  auto apply = [&ui = ctx.ui, current] {
    if (!current()) return;
    ui.set_text(Role::status_label, gbk("解析直链地址成功"));
    ui.set_enabled(Role::start_button, true);
  };
  if (ctx.dispatcher.on_ui_thread()) {
    apply();
  } else {
    ctx.dispatcher.post(apply);
  }
}

}  // namespace morwent
