/*
 * Fetches one track over HTTP with libcurl, stores it on disk and plays or pauses it by sending
 * text commands to the MediaPlayer under one alias. start_music ties the steps together: it reads
 * music_file and music_id from the shared state, builds the URL, downloads the body, writes it
 * through a ".part" name and then plays without waiting. Any failure removes the file and returns
 * quietly. pause_music and resume_music only send commands to the same alias, so resuming depends
 * on the track that start_music opened.
 */
#include "shell/music.h"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "util/code_page.h"

namespace morwent {

namespace {

// Keeps the unreserved URL characters and writes every other byte as %XX in uppercase hex. Each
// byte is encoded on its own, so a two-byte GBK character becomes two escapes; a space (0x20)
// becomes "%20".
std::string percent_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble: for 0xB2, 0xB2 >> 4 = 11 gives 'B' and 0xB2 & 15 = 2 gives
      // '2', so the escape is "%B2".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Collects the response body; max_bytes caps its total size.
struct Body {
  std::string bytes;
  std::size_t max_bytes;
};

// Returning fewer bytes than libcurl handed over makes the transfer fail, so curl_easy_perform
// reports an error and fetch_music yields nullopt. A body of exactly max_bytes is still accepted.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > body->max_bytes) return 0;  // too big: abort the transfer
  body->bytes.append(data, n);
  return n;
}

// Writes beside the target and renames, so a cut-off write never leaves a
// half file under the track's name.
bool write_whole_file(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  {
    // The stream is closed at the end of this block, before the rename, so every byte has been
    // handed to the file before it takes the track's name.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
      std::remove(part.c_str());
      return false;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool music_play(MediaPlayer& media, std::string_view path, std::string_view alias, bool wait, bool close_first) {
  const std::string a(alias);
  if (close_first) media.send("close " + a);
  // The path is quoted so that spaces survive, and it is converted because `path` arrives as GBK
  // text.
  media.send("open \"" + to_utf8(path) + "\" alias " + a);
  return media.send("play " + a + (wait ? " wait" : "")) == MediaError::ok;
}

bool music_pause(MediaPlayer& media, std::string_view alias) {
  return media.send("pause " + std::string(alias)) == MediaError::ok;
}

std::string music_url(std::string_view base_url, std::string_view music_id) {
  return std::string(base_url) + "/song/media/outer/url?id=" + percent_encode(music_id) + ".mp3";
}

std::optional<std::string> fetch_music(const std::string& url, const MusicFetchLimits& limits) {
  // The handle is freed by curl_easy_cleanup on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::nullopt;
  Body body{{}, limits.max_bytes};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Both the first request and every redirect are limited to http and https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which matters when other threads are
  // running.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // This also fails on a timeout and when on_body stops an oversized body.
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Because redirects are followed, this is the status of the final response; a 404, for example,
  // gives nullopt.
  if (status < 200 || status > 299) return std::nullopt;
  return std::move(body.bytes);
}

void start_music(AppContext& ctx, MediaPlayer& media, const MusicFetchLimits& limits) {
  const std::string music_file = ctx.state.get(&StateFields::music_file);
  if (ctx.temp_dir.empty() || music_file.empty()) return;  // no safe private folder: no music
  // The state holds GBK text, while the file calls need the UTF-8 path.
  const std::string path = to_utf8(music_file);
  const std::string url = music_url(ctx.settings.music_base_url, to_utf8(ctx.state.get(&StateFields::music_id)));
  std::optional<std::string> bytes = fetch_music(url, limits);
  if (!bytes || !write_whole_file(path, *bytes)) {
    std::remove(path.c_str());
    return;
  }
  // The play result is ignored, so a track that will not play stays silent.
  music_play(media, music_file, kMusicAlias, false, false);
}

void pause_music(AppContext&, MediaPlayer& media) { music_pause(media, kMusicAlias); }

void resume_music(AppContext& ctx, MediaPlayer& media) {
  // Sends open and then play without closing first; on the alias that is still open, play resumes
  // the paused track.
  music_play(media, ctx.state.get(&StateFields::music_file), kMusicAlias, false, false);
}

}  // namespace morwent
