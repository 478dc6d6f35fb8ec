// Compile-time checks that our declarations match the pinned library's layout byte for byte.
#include <cstddef>

#include "libs/sherpa/c_api.h"

#define DK_AT(type, member, offset) static_assert(offsetof(type, member) == (offset), #type "." #member)

static_assert(sizeof(SherpaOnnxFeatureConfig) == 8);
static_assert(sizeof(SherpaOnnxOfflineWhisperModelConfig) == 48);
static_assert(sizeof(SherpaOnnxOfflineSenseVoiceModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOfflineCanaryModelConfig) == 40);
static_assert(sizeof(SherpaOnnxOfflineFunASRNanoModelConfig) == 88);
static_assert(sizeof(SherpaOnnxOfflineQwen3ASRModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineCohereTranscribeModelConfig) == 32);
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(sizeof(SherpaOnnxOfflineLMConfig) == 16);
static_assert(sizeof(SherpaOnnxHomophoneReplacerConfig) == 24);
static_assert(sizeof(SherpaOnnxOfflineCtcFstDecoderConfig) == 16);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 624);
DK_AT(SherpaOnnxOfflineFunASRNanoModelConfig, max_new_tokens, 48);
DK_AT(SherpaOnnxOfflineFunASRNanoModelConfig, language, 64);
DK_AT(SherpaOnnxOfflineFunASRNanoModelConfig, hotwords, 80);
DK_AT(SherpaOnnxOfflineQwen3ASRModelConfig, hotwords, 56);
DK_AT(SherpaOnnxOfflineModelConfig, whisper, 40);
DK_AT(SherpaOnnxOfflineModelConfig, tdnn, 88);
DK_AT(SherpaOnnxOfflineModelConfig, sense_voice, 152);
DK_AT(SherpaOnnxOfflineModelConfig, moonshine, 176);
DK_AT(SherpaOnnxOfflineModelConfig, canary, 248);
DK_AT(SherpaOnnxOfflineModelConfig, funasr_nano, 312);
DK_AT(SherpaOnnxOfflineModelConfig, fire_red_asr_ctc, 400);
DK_AT(SherpaOnnxOfflineModelConfig, qwen3_asr, 408);
DK_AT(SherpaOnnxOfflineModelConfig, cohere_transcribe, 472);
DK_AT(SherpaOnnxOfflineRecognizerConfig, model_config.tokens, 104);
DK_AT(SherpaOnnxOfflineRecognizerConfig, model_config.num_threads, 112);
DK_AT(SherpaOnnxOfflineRecognizerConfig, model_config.debug, 116);
DK_AT(SherpaOnnxOfflineRecognizerConfig, model_config.provider, 120);
DK_AT(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.model, 160);
DK_AT(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.language, 168);
DK_AT(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.use_itn, 176);
DK_AT(SherpaOnnxOfflineRecognizerConfig, lm_config, 512);
DK_AT(SherpaOnnxOfflineRecognizerConfig, decoding_method, 528);
DK_AT(SherpaOnnxOfflineRecognizerConfig, max_active_paths, 536);
DK_AT(SherpaOnnxOfflineRecognizerConfig, hotwords_file, 544);
DK_AT(SherpaOnnxOfflineRecognizerConfig, hotwords_score, 552);
DK_AT(SherpaOnnxOfflineRecognizerConfig, rule_fsts, 560);
DK_AT(SherpaOnnxOfflineRecognizerConfig, rule_fars, 568);
DK_AT(SherpaOnnxOfflineRecognizerConfig, blank_penalty, 576);
DK_AT(SherpaOnnxOfflineRecognizerConfig, hr, 584);
DK_AT(SherpaOnnxOfflineRecognizerConfig, ctc_fst_decoder_config, 608);
DK_AT(SherpaOnnxOfflineRecognizerConfig, ctc_fst_decoder_config.max_active, 616);

static_assert(sizeof(SherpaOnnxOfflineRecognizerResult) == 128);
DK_AT(SherpaOnnxOfflineRecognizerResult, count, 16);
DK_AT(SherpaOnnxOfflineRecognizerResult, json, 40);
DK_AT(SherpaOnnxOfflineRecognizerResult, lang, 48);
DK_AT(SherpaOnnxOfflineRecognizerResult, durations, 72);
DK_AT(SherpaOnnxOfflineRecognizerResult, segment_count, 120);

static_assert(sizeof(SherpaOnnxSileroVadModelConfig) == 32);
DK_AT(SherpaOnnxSileroVadModelConfig, threshold, 8);
DK_AT(SherpaOnnxSileroVadModelConfig, window_size, 20);
DK_AT(SherpaOnnxSileroVadModelConfig, max_speech_duration, 24);
static_assert(sizeof(SherpaOnnxTenVadModelConfig) == 32);
static_assert(sizeof(SherpaOnnxVadModelConfig) == 88);
DK_AT(SherpaOnnxVadModelConfig, sample_rate, 32);
DK_AT(SherpaOnnxVadModelConfig, num_threads, 36);
DK_AT(SherpaOnnxVadModelConfig, provider, 40);
DK_AT(SherpaOnnxVadModelConfig, debug, 48);
DK_AT(SherpaOnnxVadModelConfig, ten_vad, 56);
static_assert(sizeof(SherpaOnnxSpeechSegment) == 24);
DK_AT(SherpaOnnxSpeechSegment, samples, 8);
DK_AT(SherpaOnnxSpeechSegment, n, 16);
