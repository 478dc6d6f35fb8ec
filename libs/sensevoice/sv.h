/* Streaming speech recognition over a SenseVoice engine (see engine.hpp).
 *
 * The engine decodes one buffer in one pass; this interface adds streaming: each stream keeps a
 * growing sample buffer and, per call, returns recognised segments with their times. In
 * voice-activity mode every new 100 ms (chunk_ms) chunk goes through the engine's Silero detector and
 * each finished utterance is decoded once; without it the whole buffer since the last cut is decoded
 * again on every call that completes a chunk (a growing partial, final once 8 s have piled up).
 *
 * Ownership: every pointer returned here is released by its matching free function, each of which
 * accepts NULL. The texts inside an sv_output belong to it.
 *
 * Thread safety: the streams of one handle share the engine's decoding state and the detector's
 * recurrent state, so the handle runs one sv_stream_input or sv_stream_finish at a time: a call on
 * another of its streams waits for the running one to return. One stream is used by one thread at a
 * time. Different handles are independent.
 *
 * Calling order: sv_init; per stream sv_stream_create, any number of sv_stream_input, at most one
 * sv_stream_finish, sv_stream_free; sv_output_free on every non-NULL result; sv_free after the last
 * stream of the handle is freed.
 */
#ifndef DK_SENSEVOICE_SV_H
#define DK_SENSEVOICE_SV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Read only during sv_init; the texts may be freed as soon as it returns. */
typedef struct sv_init_params {
  const char* model_path; /* model file */
  const char* language;   /* language code; an unknown code decodes as "auto" */
  int32_t n_threads;      /* compute threads for decoding */
  int32_t use_gpu;        /* 0 or not 0 */
  int32_t use_itn;        /* inverse-text-normalised output */
  int32_t keep_tags;      /* keep the four leading tag tokens in the text */
  int32_t flash_attn;
} sv_init_params;

typedef struct sv_handle sv_handle;
typedef struct sv_stream sv_stream;

typedef struct sv_segment {
  char* text; /* NUL-terminated UTF-8 */
  int32_t start_ms;
  int32_t end_ms;
  int32_t is_final; /* 1 final, 0 partial */
} sv_segment;

typedef struct sv_output {
  sv_segment* items;
  int32_t count; /* at least 1 */
} sv_output;

/* A new handle with the model loaded, or NULL when params is NULL or the model cannot be loaded. */
sv_handle* sv_init(const sv_init_params* params);
void sv_free(sv_handle* handle);

/* A new stream on the handle, or NULL when the handle is NULL or chunk_ms <= 0. language may be NULL
 * (decode with the handle's language). */
sv_stream* sv_stream_create(sv_handle* handle, int32_t n_threads, int32_t chunk_ms, int32_t use_vad,
                            const char* language);

/* Asked before each decode of the stream and, while it runs, between the engine's compute steps
 * (possibly from one of the engine's threads): a non-zero answer abandons that decode, which then
 * yields no text, exactly like a decode that failed. `is_final` is 1 when the decode's text would be
 * reported as final. A NULL callback (the default) never abandons anything. */
typedef int32_t (*sv_abort_callback)(void* user_data, int32_t is_final);
void sv_stream_set_abort_callback(sv_stream* stream, sv_abort_callback callback, void* user_data);

/* Feeds samples (16 kHz mono, nominal range -1..1). Returns the segments this call produced, or NULL
 * when it produced none (also when no new whole chunk is complete: the samples stay buffered). */
sv_output* sv_stream_input(sv_stream* stream, const float* samples, int32_t count);

/* Ends the input: decodes the speech still pending, including the last incomplete chunk. Returns one
 * final segment, or NULL when nothing was pending or its text was empty. */
sv_output* sv_stream_finish(sv_stream* stream);

void sv_output_free(sv_output* output);
void sv_stream_free(sv_stream* stream);

#ifdef __cplusplus
}
#endif

#endif /* DK_SENSEVOICE_SV_H */
