#include "platform/media.h"

#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <vector>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace morwent {

namespace {

// GStreamer hands work to its streaming threads and joins them through GLib
// locks that ThreadSanitizer cannot see (see the suppressions below); these
// mark the same hand-overs for it. No effect in other builds.
inline void handed_over(void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(p);
#else
  (void)p;
#endif
}
inline void taken_over(void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(p);
#else
  (void)p;
#endif
}

// Opening prerolls the file; a healthy local file takes a moment, a stuck
// pipeline must not hold the caller for ever.
constexpr GstClockTime kPrerollTimeout = 10 * GST_SECOND;
// playbin flags: audio and software volume only, no video or subtitles
// (album art must not pull in a video sink).
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagSoftVolume = 0x10;

void ensure_gst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Words split at blanks; a word in double quotes keeps its blanks. Nullopt
// for an unterminated quote.
std::optional<std::vector<std::string>> split_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    char c = command[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '"') {
      std::size_t end = command.find('"', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      words.emplace_back(command.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      std::size_t end = command.find_first_of(" \t", i);
      if (end == std::string_view::npos) end = command.size();
      words.emplace_back(command.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

bool is_fakesink(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && std::string_view(GST_OBJECT_NAME(factory)) == "fakesink";
}

// autoaudiosink falls back to a fake sink of its own when no device works;
// that counts as no device too.
bool auto_sink_has_device(GstElement* sink) {
  if (!GST_IS_BIN(sink)) return !is_fakesink(sink);
  bool device = false;
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(sink));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* child = GST_ELEMENT(g_value_get_object(&item));
    if (!is_fakesink(child)) device = true;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return device;
}

GstElement* make_silent_sink() {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return nullptr;
  gst_object_ref_sink(sink);                      // a full reference, like the automatic one
  g_object_set(sink, "sync", TRUE, nullptr);      // real time, so the position moves
  return sink;
}

// The audio device when one answers, else the silent sink; a full
// reference either way. Sets *silent.
GstElement* choose_audio_sink(AudioOutput output, bool* silent) {
  if (output == AudioOutput::automatic) {
    if (GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr)) {
      gst_object_ref_sink(sink);
      bool usable = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE &&
                    auto_sink_has_device(sink);
      gst_element_set_state(sink, GST_STATE_NULL);
      if (usable) {
        *silent = false;
        return sink;
      }
      gst_object_unref(sink);
    }
  }
  *silent = true;
  return make_silent_sink();
}

}  // namespace

struct MediaPlayer::Track {
  GstElement* playbin = nullptr;
  bool silent = true;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;  // end of stream or an error: "play wait" returns

  ~Track() {
    if (!playbin) return;
    gst_element_set_state(playbin, GST_STATE_NULL);  // joins the streaming threads
    taken_over(this);
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(playbin);
  }

  // Runs on streaming threads. Nobody polls the bus, so every message is
  // dropped here after noting the end of the track.
  static GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer data) {
    auto* track = static_cast<Track*>(data);
    taken_over(track);
    auto type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
      std::lock_guard lock(track->mutex);
      track->ended = true;
      track->changed.notify_all();
    }
    gst_message_unref(message);
    handed_over(track);
    return GST_BUS_DROP;
  }
};

MediaPlayer::MediaPlayer(AudioOutput output) : output_(output) { ensure_gst(); }

MediaPlayer::~MediaPlayer() {
  std::map<std::string, std::shared_ptr<Track>> tracks;
  {
    std::lock_guard lock(mutex_);
    tracks.swap(tracks_);
  }
}

std::shared_ptr<MediaPlayer::Track> MediaPlayer::find(const std::string& alias) const {
  std::lock_guard lock(mutex_);
  auto it = tracks_.find(lower(alias));
  return it == tracks_.end() ? nullptr : it->second;
}

bool MediaPlayer::is_silent(std::string_view alias) const {
  auto track = find(std::string(alias));
  return track && track->silent;
}

MediaError MediaPlayer::open(const std::string& file, const std::string& alias) {
  const std::string key = lower(alias);
  {
    std::lock_guard lock(mutex_);
    if (tracks_.count(key)) return MediaError::duplicate_alias;
  }
  struct stat st {};
  if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return MediaError::file_not_found;

  gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
  if (!uri) return MediaError::file_not_found;
  auto track = std::make_shared<Track>();
  track->playbin = gst_element_factory_make("playbin", nullptr);
  if (!track->playbin) {
    g_free(uri);
    return MediaError::cannot_play;
  }
  gst_object_ref_sink(track->playbin);
  handed_over(track.get());
  GstBus* bus = gst_element_get_bus(track->playbin);
  gst_bus_set_sync_handler(bus, &Track::on_message, track.get(), nullptr);
  gst_object_unref(bus);

  GstElement* sink = choose_audio_sink(output_, &track->silent);
  g_object_set(track->playbin, "uri", uri, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  if (sink) {
    g_object_set(track->playbin, "audio-sink", sink, nullptr);
    gst_object_unref(sink);
  }
  g_free(uri);

  if (gst_element_set_state(track->playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(track->playbin, nullptr, nullptr, kPrerollTimeout) != GST_STATE_CHANGE_SUCCESS) {
    return MediaError::cannot_play;  // the track tears the pipeline down
  }
  std::lock_guard lock(mutex_);
  if (!tracks_.emplace(key, track).second) return MediaError::duplicate_alias;  // opened meanwhile
  return MediaError::ok;
}

MediaError MediaPlayer::send(std::string_view command, std::string* reply) {
  auto parsed = split_words(command);
  if (!parsed || parsed->empty()) return MediaError::unrecognized_command;
  const std::vector<std::string>& w = *parsed;
  const std::string verb = lower(w[0]);

  if (verb == "open") {
    if (w.size() != 4) return MediaError::missing_parameter;
    if (lower(w[2]) != "alias") return MediaError::unrecognized_keyword;
    return open(w[1], w[3]);
  }
  if (verb != "play" && verb != "pause" && verb != "close" && verb != "status") {
    return MediaError::unrecognized_command;
  }
  if (w.size() < 2) return MediaError::missing_parameter;

  if (verb == "close") {
    if (w.size() != 2) return MediaError::unrecognized_keyword;
    std::shared_ptr<Track> track;
    {
      std::lock_guard lock(mutex_);
      auto it = tracks_.find(lower(w[1]));
      if (it == tracks_.end()) return MediaError::invalid_device_name;
      track = std::move(it->second);
      tracks_.erase(it);
    }
    {
      std::lock_guard lock(track->mutex);  // wake a "play wait"
      track->ended = true;
      track->changed.notify_all();
    }
    return MediaError::ok;
  }

  std::shared_ptr<Track> track = find(w[1]);
  if (!track) return MediaError::invalid_device_name;

  if (verb == "play") {
    bool wait = false;
    if (w.size() == 3 && lower(w[2]) == "wait") {
      wait = true;
    } else if (w.size() != 2) {
      return MediaError::unrecognized_keyword;
    }
    if (gst_element_set_state(track->playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      return MediaError::cannot_play;
    }
    if (wait) {
      std::unique_lock lock(track->mutex);
      track->changed.wait(lock, [&] { return track->ended; });
    }
    return MediaError::ok;
  }

  if (verb == "pause") {
    if (w.size() != 2) return MediaError::unrecognized_keyword;
    return gst_element_set_state(track->playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE
               ? MediaError::cannot_play
               : MediaError::ok;
  }

  // status
  if (w.size() != 3) return MediaError::missing_parameter;
  const std::string item = lower(w[2]);
  std::string answer;
  if (item == "position") {
    gint64 position = 0;
    if (!gst_element_query_position(track->playbin, GST_FORMAT_TIME, &position)) position = 0;
    answer = std::to_string(position / GST_MSECOND);
  } else if (item == "mode") {
    GstState state = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(track->playbin, &state, &pending, 0);
    GstState target = pending == GST_STATE_VOID_PENDING ? state : pending;
    bool ended = false;
    {
      std::lock_guard lock(track->mutex);
      ended = track->ended;
    }
    answer = ended ? "stopped" : target == GST_STATE_PLAYING ? "playing" : target == GST_STATE_PAUSED ? "paused" : "stopped";
  } else {
    return MediaError::unrecognized_keyword;
  }
  if (reply) *reply = answer;
  return MediaError::ok;
}

#if defined(__SANITIZE_THREAD__)
// GLib, GStreamer and its codecs are not built for ThreadSanitizer: their atomic
// reference counts and internal locks are invisible to it, so it reports
// races and lock orders inside them that are not there. Only what they call
// themselves is ignored; our own accesses stay checked.
extern "C" const char* __tsan_default_suppressions() {
  // Each entry must name exactly one library.
  return
      "called_from_lib:/libglib-2.0.so\n"
      "called_from_lib:/libgobject-2.0.so\n"
      "called_from_lib:/libgio-2.0.so\n"
      "called_from_lib:/libgmodule-2.0.so\n"
      "called_from_lib:/liborc-0.4.so\n"
      "called_from_lib:/libgstreamer-1.0.so\n"
      "called_from_lib:/libgstbase-1.0.so\n"
      "called_from_lib:/libgstaudio-1.0.so\n"
      "called_from_lib:/libgstpbutils-1.0.so\n"
      "called_from_lib:/libgsttag-1.0.so\n"
      "called_from_lib:/libgstvideo-1.0.so\n"
      "called_from_lib:/libmp3lame.so\n"
      "called_from_lib:/libmpg123.so\n"
      "called_from_lib:/gstreamer-1.0/libgstaudioconvert.so\n"
      "called_from_lib:/gstreamer-1.0/libgstaudioparsers.so\n"
      "called_from_lib:/gstreamer-1.0/libgstaudioresample.so\n"
      "called_from_lib:/gstreamer-1.0/libgstaudiotestsrc.so\n"
      "called_from_lib:/gstreamer-1.0/libgstautodetect.so\n"
      "called_from_lib:/gstreamer-1.0/libgstcoreelements.so\n"
      "called_from_lib:/gstreamer-1.0/libgstlame.so\n"
      "called_from_lib:/gstreamer-1.0/libgstmpg123.so\n"
      "called_from_lib:/gstreamer-1.0/libgstplayback.so\n"
      "called_from_lib:/gstreamer-1.0/libgsttypefindfunctions.so\n"
      "called_from_lib:/gstreamer-1.0/libgstvolume.so\n"
      "called_from_lib:/gstreamer-1.0/libgstpulseaudio.so\n"
      "called_from_lib:/gstreamer-1.0/libgstalsa.so\n"
      "called_from_lib:/gstreamer-1.0/libgstoss4.so\n"
      "called_from_lib:/gstreamer-1.0/libgstossaudio.so\n"
      "called_from_lib:/gstreamer-1.0/libgstjack.so\n";
}
#endif

MediaPlayer& process_media() {
  static MediaPlayer player;
  return player;
}

}  // namespace morwent
