#pragma once
// The link-parse service client: one HTTPS POST per share link, a body
// built from the kind's template, and the reply read as plain text or as a
// JSON document depending on the kind. The outcome goes back through the
// resolver seam; nothing here touches DownloaderState.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "resolve/resolvers.h"
#include "state/app_context.h"

namespace morwent {

enum class ReplyStyle { text, json };

// How a kind's reply is read and which download header block it builds.
struct ParseServiceKind {
  std::string_view name;  // also the Netdisk value sent
  ReplyStyle style;
  bool reads_cookie;
  bool reads_referer;
};

// The row of `kind`, compared byte for byte; nullptr when the service does
// not handle it.
const ParseServiceKind* find_parse_service_kind(std::string_view kind);

// For each pair in order, every occurrence of the placeholder in the text
// so far becomes the value. ASCII letters match without regard to case,
// double-byte characters as whole units. An empty placeholder changes
// nothing. At most five pairs are used.
std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// The request body for a kind; a code of exactly "0" means none.
std::string parse_service_body(std::string_view kind, std::string_view link, std::string_view code,
                               std::string_view sign);
// The six request header lines, CR LF between them.
std::string parse_service_header_block(std::string_view host, std::size_t body_length);

// The kind's download header block for the values read from a reply.
// agent_choice 1 or 2 picks between the two user agents where a kind offers
// two; other kinds ignore it. Empty for the JSON-style kinds.
std::string parse_service_download_headers(std::string_view kind, std::string_view referer,
                                           std::string_view cookie, int agent_choice);

// 1 or 2, drawn at random for each request.
int draw_agent_choice();

// Reads a reply text (GBK) as the kind says. direct_url is set only when
// the msg is exactly "OK".
ParseOutcome read_parse_service_reply(std::string_view kind, const std::string& reply, int agent_choice);

// POSTs to https://<parse_service_host>/vip_analysis (certificate and host
// name verified, settings.ca_file trusted besides the system's CAs), within
// 5000 ms to connect and 5000 ms in all. A transfer that fails reads as an
// empty reply. Blocks the calling thread.
ParseOutcome parse_service_resolve(AppContext& ctx, const std::string& kind, const std::string& link,
                                   const std::string& code, const std::string& sign);

// The resolvers that make real requests: the link-parse service and the
// backup UC share service.
Resolvers service_resolvers();

}  // namespace morwent
