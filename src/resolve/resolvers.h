#pragma once
// The seam between share-line dispatch and the resolvers that make
// requests. A resolver returns what it found; the caller publishes it into
// DownloaderState in one locked step, so a worker and the UI thread never
// interleave half-written outcomes.

#include <functional>
#include <optional>
#include <string>

#include "state/app_context.h"

namespace morwent {

// The header line every kind without a header block of its own downloads with.
inline constexpr const char* kFixedUserAgentLine =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76";

// Outcome of one link-parse service request. Texts are GBK.
struct ParseOutcome {
  std::string direct_url;        // empty unless the service said "OK" and named a link
  std::string status_text;       // the service's msg; empty when none arrived
  std::string resolver_message;  // the whole reply text
  std::optional<std::string> header_block;  // the kind's header block, for kinds that build one
};

// Outcome of one backup UC share request.
struct UcBackupOutcome {
  std::string direct_url;               // empty when none was found
  std::optional<std::string> uc_header;  // written to uc_header when present
};

struct Resolvers {
  using ParseServiceResolve = std::function<ParseOutcome(AppContext& ctx, const std::string& kind,
                                                         const std::string& link, const std::string& code,
                                                         const std::string& sign)>;
  using ResolveUcBackup = std::function<UcBackupOutcome(AppContext& ctx, const std::string& address,
                                                        const std::string& link, const std::string& code)>;

  // Until real resolvers are plugged in, both fail as an unreachable service would.
  ParseServiceResolve parse_service_resolve = unavailable_parse_service;
  ResolveUcBackup resolve_uc_backup = unavailable_uc_backup;

  static ParseOutcome unavailable_parse_service(AppContext&, const std::string&, const std::string&,
                                                const std::string&, const std::string&);
  static UcBackupOutcome unavailable_uc_backup(AppContext&, const std::string&, const std::string&,
                                               const std::string&);
};

// Tells a resolution whether the record it works for is still the current
// one; a superseded resolution publishes nothing. Called from any thread,
// also under the state lock, so it must only read an atomic or similar.
using StillCurrent = std::function<bool()>;

inline bool always_current() { return true; }

}  // namespace morwent
