#pragma once
// Background music: the track fetched from the music service at start-up,
// played under one alias, paused and resumed by the two music buttons.
// Every failure is silent: no music, nothing else changes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/media.h"
#include "state/app_context.h"

namespace morwent {

inline constexpr std::string_view kMusicAlias = "1001";

// close (when close_first), open "<path>" alias <alias>, play <alias> [wait].
// True when the play command succeeded; the results of close and open are
// not looked at, so on an open alias play resumes the paused track.
// `path` is a GBK text.
bool music_play(MediaPlayer& media, std::string_view path, std::string_view alias, bool wait, bool close_first);
// pause <alias>; true when it succeeded.
bool music_pause(MediaPlayer& media, std::string_view alias);

// <base>/song/media/outer/url?id=<music_id>.mp3
std::string music_url(std::string_view base_url, std::string_view music_id);

// Start-up runs the fetch on the UI thread, so a dead or slow service must
// not hold the window for long.
struct MusicFetchLimits {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{20000};
  std::size_t max_bytes = 64u << 20;
};

// GET following redirects (http and https only); the whole body when the
// final answer is 2xx, nullopt on any failure.
std::optional<std::string> fetch_music(const std::string& url, const MusicFetchLimits& limits = {});

// Start-up: fetches the track of settings.music_id into state.music_file
// and plays it under "1001" without waiting. A failed fetch removes any
// earlier file, so an old track is not played instead.
void start_music(AppContext& ctx, MediaPlayer& media = process_media(), const MusicFetchLimits& limits = {});

// The music buttons' commands (the handlers swap the buttons).
void pause_music(AppContext& ctx, MediaPlayer& media = process_media());
void resume_music(AppContext& ctx, MediaPlayer& media = process_media());

}  // namespace morwent
