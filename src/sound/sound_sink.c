// The game's sound, as GStreamer's audio sink of the web engine's process (which finds it through
// GST_PLUGIN_PATH; the program sets that): plays to the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio server) like GStreamer's own sink, ranked above it so that the engine's
// automatic sink takes this one, and outlives the server. GStreamer's sink fails for good when the
// server goes (a restart after an update or a crash), and the engine never builds its sink again:
// the game would stay silent, its clock stopped, until the program restarts. This one lets the
// sound go at the pace it would have played while no server is there, so the page's clock goes on,
// and plays again as soon as the server is back. Where no server answers at start (a desktop
// without one), it declines, and the engine's automatic sink takes the next sink, as before.

#define PACKAGE "tarvik-korvo"

#include <gst/audio/gstaudiosink.h>
#include <gst/gst.h>
#include <pulse/pulseaudio.h>

#define TK_TYPE_SOUND_SINK (tk_sound_sink_get_type())
G_DECLARE_FINAL_TYPE(TkSoundSink, tk_sound_sink, TK, SOUND_SINK, GstAudioSink)

// How often the server is looked for while it is gone: the sound comes back at most this late.
#define RETRY_INTERVAL (250 * G_TIME_SPAN_MILLISECOND)
// The longest a connection to the server, or a stream's start on it, may take.
#define CONNECT_LIMIT (500 * G_TIME_SPAN_MILLISECOND)
// A server that takes no sound for this long is taken for gone (a frozen one, say).
#define STALL_LIMIT (2 * G_TIME_SPAN_SECOND)

struct _TkSoundSink {
  GstAudioSink parent;
  // The connection, used by the thread that writes and by the element's state changes.
  GMutex lock;
  GCond wake;  // ends a paced wait early (reset)
  pa_mainloop* loop;
  pa_context* context;
  pa_stream* stream;
  pa_sample_spec spec;
  pa_buffer_attr attr;
  guint bytes_per_frame;
  gint64 next_attempt;  // monotonic: when to look for the server again
  gint64 paced_until;   // monotonic: where the sound let go while no server is there ends
  gint resetting;       // atomic
  gint latency_frames;  // atomic, for delay(), which comes from other threads
};

G_DEFINE_TYPE(TkSoundSink, tk_sound_sink, GST_TYPE_AUDIO_SINK)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { F32LE, S16LE }, "
                    "layout = (string) interleaved, rate = (int) [ 1, 384000 ], "
                    "channels = (int) [ 1, 2 ]"));

typedef gboolean (*Settled)(TkSoundSink*);

static gboolean context_settled(TkSoundSink* self) {
  const pa_context_state_t state = pa_context_get_state(self->context);
  return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

static gboolean stream_settled(TkSoundSink* self) {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context))) return TRUE;
  const pa_stream_state_t state = pa_stream_get_state(self->stream);
  return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

// Runs the server's events for at most `limit` (microseconds); FALSE when the loop failed.
static gboolean run_events(TkSoundSink* self, gint64 limit) {
  if (pa_mainloop_prepare(self->loop, (int)limit) < 0) return FALSE;
  if (pa_mainloop_poll(self->loop) < 0) return FALSE;
  return pa_mainloop_dispatch(self->loop) >= 0;
}

static gboolean run_until(TkSoundSink* self, Settled settled, gint64 deadline) {
  while (!settled(self)) {
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0 || !run_events(self, MIN(left, 50 * G_TIME_SPAN_MILLISECOND))) return FALSE;
  }
  return TRUE;
}

static void drop_stream(TkSoundSink* self) {
  if (self->stream == NULL) return;
  pa_stream_disconnect(self->stream);
  pa_stream_unref(self->stream);
  self->stream = NULL;
  g_atomic_int_set(&self->latency_frames, 0);
}

static void drop_connection(TkSoundSink* self) {
  drop_stream(self);
  if (self->context == NULL) return;
  pa_context_disconnect(self->context);
  pa_context_unref(self->context);
  self->context = NULL;
}

static gboolean connected(TkSoundSink* self) {
  return self->context != NULL && pa_context_get_state(self->context) == PA_CONTEXT_READY;
}

static gboolean connect_server(TkSoundSink* self) {
  drop_connection(self);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "TARVIK : KORVO");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "com.tarvikkorvo.TarvikKorvo");
  self->context = pa_context_new_with_proplist(pa_mainloop_get_api(self->loop), NULL, properties);
  pa_proplist_free(properties);
  // Never a server of its own: a desktop's server is started by the desktop.
  if (self->context == NULL ||
      pa_context_connect(self->context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0 ||
      !run_until(self, context_settled, g_get_monotonic_time() + CONNECT_LIMIT) ||
      !connected(self)) {
    drop_connection(self);
    return FALSE;
  }
  return TRUE;
}

static gboolean start_stream(TkSoundSink* self) {
  drop_stream(self);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "game");
  self->stream = pa_stream_new_with_proplist(self->context, "Game", &self->spec, NULL, properties);
  pa_proplist_free(properties);
  const pa_stream_flags_t flags =
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING;
  if (self->stream == NULL ||
      pa_stream_connect_playback(self->stream, NULL, &self->attr, flags, NULL, NULL) < 0 ||
      !run_until(self, stream_settled, g_get_monotonic_time() + CONNECT_LIMIT) ||
      pa_stream_get_state(self->stream) != PA_STREAM_READY) {
    drop_stream(self);
    return FALSE;
  }
  return TRUE;
}

static gboolean playing(TkSoundSink* self) {
  return self->stream != NULL && connected(self) &&
         pa_stream_get_state(self->stream) == PA_STREAM_READY;
}

static gboolean tk_sound_sink_open(GstAudioSink* sink) {
  TkSoundSink* self = TK_SOUND_SINK(sink);
  g_mutex_lock(&self->lock);
  if (self->loop == NULL) self->loop = pa_mainloop_new();
  const gboolean there = connect_server(self);
  g_mutex_unlock(&self->lock);
  if (!there) GST_DEBUG_OBJECT(self, "no sound server answers");
  return there;
}

static gboolean tk_sound_sink_prepare(GstAudioSink* sink, GstAudioRingBufferSpec* spec) {
  TkSoundSink* self = TK_SOUND_SINK(sink);
  const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(&spec->info);
  if (format != GST_AUDIO_FORMAT_F32LE && format != GST_AUDIO_FORMAT_S16LE) return FALSE;
  g_mutex_lock(&self->lock);
  self->spec.format = format == GST_AUDIO_FORMAT_F32LE ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  self->spec.rate = (uint32_t)GST_AUDIO_INFO_RATE(&spec->info);
  self->spec.channels = (uint8_t)GST_AUDIO_INFO_CHANNELS(&spec->info);
  self->bytes_per_frame = (guint)GST_AUDIO_INFO_BPF(&spec->info);
  // The server holds what the ring buffer would: the same latency as GStreamer's own sink.
  self->attr.maxlength = (uint32_t)-1;
  self->attr.tlength = (uint32_t)(spec->segsize * spec->segtotal);
  self->attr.prebuf = (uint32_t)-1;
  self->attr.minreq = (uint32_t)spec->segsize;
  self->attr.fragsize = (uint32_t)-1;
  self->paced_until = 0;
  // A server gone since open() is looked for again at the first write.
  if (!(connected(self) || connect_server(self)) || !start_stream(self)) {
    drop_connection(self);
    self->next_attempt = 0;
  }
  g_mutex_unlock(&self->lock);
  return TRUE;
}

static gboolean tk_sound_sink_unprepare(GstAudioSink* sink) {
  TkSoundSink* self = TK_SOUND_SINK(sink);
  g_mutex_lock(&self->lock);
  drop_stream(self);
  g_mutex_unlock(&self->lock);
  return TRUE;
}

static gboolean tk_sound_sink_close(GstAudioSink* sink) {
  TkSoundSink* self = TK_SOUND_SINK(sink);
  g_mutex_lock(&self->lock);
  drop_connection(self);
  if (self->loop != NULL) pa_mainloop_free(self->loop);
  self->loop = NULL;
  g_mutex_unlock(&self->lock);
  return TRUE;
}

// Writes what the server takes; returns how much that was (less when the server went).
static guint write_to_server(TkSoundSink* self, const guint8* data, guint length) {
  guint written = 0;
  gint64 stalled_since = 0;
  while (written < length && !g_atomic_int_get(&self->resetting)) {
    if (!playing(self)) break;
    const size_t room = pa_stream_writable_size(self->stream);
    if (room == (size_t)-1) break;
    if (room == 0) {
      const gint64 now = g_get_monotonic_time();
      if (stalled_since == 0) stalled_since = now;
      if (now - stalled_since > STALL_LIMIT || !run_events(self, 20 * G_TIME_SPAN_MILLISECOND)) {
        break;
      }
      continue;
    }
    stalled_since = 0;
    const size_t chunk = MIN(room, (size_t)(length - written));
    if (pa_stream_write(self->stream, data + written, chunk, NULL, 0, PA_SEEK_RELATIVE) < 0) break;
    written += (guint)chunk;
  }
  if (written < length && !g_atomic_int_get(&self->resetting)) {
    GST_INFO_OBJECT(self, "the sound server went");
    drop_connection(self);
    self->next_attempt = g_get_monotonic_time() + RETRY_INTERVAL;
    return written;
  }
  (void)pa_mainloop_iterate(self->loop, 0, NULL);
  pa_usec_t latency = 0;
  int negative = 0;
  if (playing(self) && pa_stream_get_latency(self->stream, &latency, &negative) == 0) {
    g_atomic_int_set(&self->latency_frames,
                     negative ? 0 : (gint)(latency * self->spec.rate / G_USEC_PER_SEC));
  }
  return written;
}

static gint tk_sound_sink_write(GstAudioSink* sink, gpointer data, guint length) {
  TkSoundSink* self = TK_SOUND_SINK(sink);
  g_mutex_lock(&self->lock);
  if (self->stream == NULL && g_get_monotonic_time() >= self->next_attempt) {
    self->next_attempt = g_get_monotonic_time() + RETRY_INTERVAL;
    if (connect_server(self) && start_stream(self)) {
      GST_INFO_OBJECT(self, "the sound server is back");
      self->paced_until = 0;
    } else {
      drop_connection(self);
    }
  }
  const guint written = self->stream != NULL ? write_to_server(self, data, length) : 0;
  if (written < length && self->bytes_per_frame > 0 && self->spec.rate > 0) {
    // Nobody plays it: the rest goes at the pace it would have played.
    const gint64 now = g_get_monotonic_time();
    if (self->paced_until < now) self->paced_until = now;
    self->paced_until +=
        (gint64)(length - written) / self->bytes_per_frame * G_USEC_PER_SEC / self->spec.rate;
    while (!g_atomic_int_get(&self->resetting) && g_get_monotonic_time() < self->paced_until) {
      g_cond_wait_until(&self->wake, &self->lock, self->paced_until);
    }
  }
  g_mutex_unlock(&self->lock);
  return (gint)length;
}

static guint tk_sound_sink_delay(GstAudioSink* sink) {
  return (guint)g_atomic_int_get(&TK_SOUND_SINK(sink)->latency_frames);
}

static void tk_sound_sink_reset(GstAudioSink* sink) {
  TkSoundSink* self = TK_SOUND_SINK(sink);
  g_atomic_int_set(&self->resetting, 1);
  g_mutex_lock(&self->lock);
  g_cond_broadcast(&self->wake);
  if (playing(self)) {
    pa_operation* flushing = pa_stream_flush(self->stream, NULL, NULL);
    if (flushing != NULL) pa_operation_unref(flushing);
  }
  self->paced_until = 0;
  g_atomic_int_set(&self->resetting, 0);
  g_mutex_unlock(&self->lock);
}

static void tk_sound_sink_finalize(GObject* object) {
  TkSoundSink* self = TK_SOUND_SINK(object);
  drop_connection(self);
  if (self->loop != NULL) pa_mainloop_free(self->loop);
  g_cond_clear(&self->wake);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(tk_sound_sink_parent_class)->finalize(object);
}

static void tk_sound_sink_init(TkSoundSink* self) {
  g_mutex_init(&self->lock);
  g_cond_init(&self->wake);
}

static void tk_sound_sink_class_init(TkSoundSinkClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tk_sound_sink_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element, "TARVIK : KORVO sound", "Sink/Audio",
      "Plays to the desktop's sound server, and again after the server restarted",
      "TARVIK : KORVO <desktop@tarvikkorvo.com>");
  gst_element_class_add_static_pad_template(element, &sink_template);
  GstAudioSinkClass* audio = GST_AUDIO_SINK_CLASS(klass);
  audio->open = tk_sound_sink_open;
  audio->prepare = tk_sound_sink_prepare;
  audio->unprepare = tk_sound_sink_unprepare;
  audio->close = tk_sound_sink_close;
  audio->write = tk_sound_sink_write;
  audio->delay = tk_sound_sink_delay;
  audio->reset = tk_sound_sink_reset;
}

static gboolean plugin_init(GstPlugin* plugin) {
  // Above GStreamer's own PulseAudio sink (primary + 10).
  return gst_element_register(plugin, "tksoundsink", GST_RANK_PRIMARY + 20, TK_TYPE_SOUND_SINK);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tksound,
                  "The game's sound through the desktop's sound server", plugin_init, "1.0.0",
                  "Proprietary", "tarvik-korvo", "https://tarvikkorvo.com/")
