/*
 * Names are handed to libmpv as plain C strings, so a misspelt one still compiles and shows up
 * only as an error from libmpv at run time. The groups follow when a name is used: before
 * start-up, during playback, or as a source of change events.
 */
#pragma once

// Every libmpv option and property name the player wrapper uses.
namespace kvio::mpvname {

// Set before mpv_initialize.
inline constexpr const char* kVo = "vo";
inline constexpr const char* kAo = "ao";
inline constexpr const char* kAudioFallbackToNull = "audio-fallback-to-null";
inline constexpr const char* kConfig = "config";
inline constexpr const char* kLoadScripts = "load-scripts";
inline constexpr const char* kLoadStatsOverlay = "load-stats-overlay";
inline constexpr const char* kLoadOsdConsole = "load-osd-console";
inline constexpr const char* kLoadAutoProfiles = "load-auto-profiles";
inline constexpr const char* kYtdl = "ytdl";
inline constexpr const char* kOsc = "osc";
inline constexpr const char* kInputDefaultBindings = "input-default-bindings";
inline constexpr const char* kInputVoKeyboard = "input-vo-keyboard";
inline constexpr const char* kTerminal = "terminal";
inline constexpr const char* kIdle = "idle";
// Decides what the end of a file looks like: when on, libmpv holds the last frame instead of
// unloading the file.
inline constexpr const char* kKeepOpen = "keep-open";
inline constexpr const char* kDemuxerMaxBytes = "demuxer-max-bytes";
// A comma-separated key=value list; setting it replaces the whole list.
inline constexpr const char* kDemuxerLavfOptions = "demuxer-lavf-o";
inline constexpr const char* kHwdec = "hwdec";
inline constexpr const char* kTlsVerify = "tls-verify";
inline constexpr const char* kTlsCaFile = "tls-ca-file";
inline constexpr const char* kVideoTimingOffset = "video-timing-offset";
// Measured against a window 720 pixels high: size 40 becomes 60 pixels at height 1080 while
// subtitles scale with the window.
inline constexpr const char* kSubFontSize = "sub-font-size";
inline constexpr const char* kSubColor = "sub-color";
inline constexpr const char* kSubBorderSize = "sub-border-size";
inline constexpr const char* kSubShadowOffset = "sub-shadow-offset";
inline constexpr const char* kSubMarginY = "sub-margin-y";
inline constexpr const char* kSubAlignX = "sub-align-x";
inline constexpr const char* kSubSpacing = "sub-spacing";
inline constexpr const char* kSubBold = "sub-bold";
inline constexpr const char* kSubAssOverride = "sub-ass-override";
inline constexpr const char* kSubScaleWithWindow = "sub-scale-with-window";
inline constexpr const char* kAudioDisplay = "audio-display";

// Set while running.
inline constexpr const char* kHttpProxy = "http-proxy";
inline constexpr const char* kUserAgent = "user-agent";
// A list split at commas, so a comma inside a header value must be escaped when set as text.
inline constexpr const char* kHttpHeaderFields = "http-header-fields";
// Keeps its value across files, so a leftover position would also apply to the next one opened.
inline constexpr const char* kStart = "start";
inline constexpr const char* kPause = "pause";
inline constexpr const char* kSpeed = "speed";
inline constexpr const char* kVolume = "volume";
inline constexpr const char* kSubScale = "sub-scale";
inline constexpr const char* kSubBackColor = "sub-back-color";
inline constexpr const char* kAid = "aid";
inline constexpr const char* kSid = "sid";
inline constexpr const char* kVid = "vid";
// A base-2 logarithm: 0 leaves the size alone, 1 doubles it, -1 halves it.
inline constexpr const char* kVideoZoom = "video-zoom";
inline constexpr const char* kKeepAspect = "keepaspect";
inline constexpr const char* kPanScan = "panscan";
inline constexpr const char* kVideoUnscaled = "video-unscaled";

// Observed.
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
// Size after aspect correction: a 720x576 picture shown at 16:9 gives 1024x576.
inline constexpr const char* kDisplayWidth = "dwidth";
inline constexpr const char* kDisplayHeight = "dheight";
inline constexpr const char* kPausedForCache = "paused-for-cache";
inline constexpr const char* kIdleActive = "idle-active";
inline constexpr const char* kTimePos = "time-pos";
inline constexpr const char* kDuration = "duration";
// A length in seconds, not a position: 10 cached at position 60 reaches about 70.
inline constexpr const char* kCacheTime = "demuxer-cache-duration";
inline constexpr const char* kTrackList = "track-list";
inline constexpr const char* kVideoGamma = "video-params/gamma";

} // namespace kvio::mpvname
