#pragma once
// Media commands by alias, in the manner of the Windows multimedia command
// strings, over GStreamer playbin:
//   open "<file>" alias <a>     prerolls the file; fails when <a> is open
//   play <a> [wait]             starts or resumes; "wait" blocks to the end
//   pause <a>                   holds the position
//   close <a>                   stops and forgets the alias
//   status <a> position|mode    milliseconds, or playing/paused/stopped
// Words and aliases are case-insensitive; the file name is UTF-8.
// Without an audio device a track plays into a silent sink that keeps real
// time, so its position moves and pausing holds it.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace morwent {

// Numbers follow the Windows codes of the same meaning; 0 is success.
enum class MediaError : int {
  ok = 0,
  unrecognized_keyword = 259,
  unrecognized_command = 261,
  invalid_device_name = 263,  // alias not open
  missing_parameter = 273,
  file_not_found = 275,
  duplicate_alias = 289,
  cannot_play = 296,  // not a playable file, or the pipeline failed
};

enum class AudioOutput {
  automatic,  // the system's audio device when one answers, else silent
  silent,     // always the silent real-time sink
};

class MediaPlayer {
 public:
  explicit MediaPlayer(AudioOutput output = AudioOutput::automatic);
  ~MediaPlayer();  // closes every alias
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  // Runs one command; `reply` receives the answer of "status". Safe to call
  // from any thread; "play ... wait" holds no lock while it waits.
  MediaError send(std::string_view command, std::string* reply = nullptr);

  // Whether the open alias plays into the silent sink; false when not open.
  bool is_silent(std::string_view alias) const;

  struct Track;

 private:
  MediaError open(const std::string& file, const std::string& alias);
  std::shared_ptr<Track> find(const std::string& alias) const;

  AudioOutput output_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Track>> tracks_;  // by lower-case alias
};

// The process-wide player, as the Windows command interface is one per process.
MediaPlayer& process_media();

}  // namespace morwent
