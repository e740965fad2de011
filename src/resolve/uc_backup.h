#pragma once
// The backup UC share service, asked once both share lines failed and the
// configuration server handed over its address.

#include <string>
#include <string_view>

#include "resolve/resolvers.h"
#include "state/app_context.h"

namespace morwent {

// The header block a UC download needs, for the cookie of a reply; the
// referer names the UC drive web site.
std::string uc_backup_header_block(std::string_view cookie, std::string_view uc_drive_host);

// POSTs "{" + link + "+" + code + "}" (as UTF-8) to
// http://<address>/ucdrive_share within 5000 ms to connect and 5000 ms in
// all, and reads the link and cookie of the reply. The header block comes
// back on every call, with an empty cookie when none arrived; direct_url
// is empty when the reply named no link. Blocks the calling thread.
UcBackupOutcome resolve_uc_backup(AppContext& ctx, const std::string& address, const std::string& link,
                                  const std::string& code);

}  // namespace morwent
