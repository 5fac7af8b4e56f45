#pragma once
// Reading recordings back in tests: what GStreamer's discoverer reports of a file, and its video
// decoded frame by frame (a file can look fine to the discoverer and still decode no frame).
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <cstdint>
#include <string>

#include "platform/capture/capture_devices.h"

namespace capturekit_test {

// "container <caps>; audio <caps>; video <caps> ..." of a file; "not ok" is appended when the
// discoverer fails.
inline std::string Discover(const std::string& path) {
  platform::EnsureGStreamer();
  GstDiscoverer* discoverer = gst_discoverer_new(5 * GST_SECOND, nullptr);
  if (!discoverer) return "no discoverer";
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
  g_free(uri);
  std::string out;
  if (info) {
    if (GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info)) {
      if (GST_IS_DISCOVERER_CONTAINER_INFO(top)) {
        GstCaps* caps = gst_discoverer_stream_info_get_caps(top);
        gchar* text = caps ? gst_caps_to_string(caps) : g_strdup("");
        out += std::string("container ") + text + "; ";
        g_free(text);
        if (caps) gst_caps_unref(caps);
      }
      gst_discoverer_stream_info_unref(top);
    }
    GList* streams = gst_discoverer_info_get_stream_list(info);
    for (GList* l = streams; l; l = l->next) {
      GstDiscovererStreamInfo* stream = GST_DISCOVERER_STREAM_INFO(l->data);
      const char* kind = GST_IS_DISCOVERER_AUDIO_INFO(stream)   ? "audio"
                         : GST_IS_DISCOVERER_VIDEO_INFO(stream) ? "video"
                                                                : "other";
      GstCaps* caps = gst_discoverer_stream_info_get_caps(stream);
      gchar* text = caps ? gst_caps_to_string(caps) : g_strdup("");
      out += std::string(kind) + " " + text + "; ";
      g_free(text);
      if (caps) gst_caps_unref(caps);
    }
    gst_discoverer_stream_info_list_free(streams);
    if (gst_discoverer_info_get_result(info) != GST_DISCOVERER_OK) out += "not ok";
    g_object_unref(info);
  } else {
    out = "not ok";
  }
  g_object_unref(discoverer);
  return out;
}

struct DecodedVideo {
  int frames = 0;
  GstClockTime first = GST_CLOCK_TIME_NONE, last = GST_CLOCK_TIME_NONE;  // presentation times
  int width = 0, height = 0;
  uint8_t centre[3] = {0, 0, 0};  // blue, green, red of the last frame's centre
};

// Decodes every video frame of a file (at most 30 s of waiting for the next one).
inline DecodedVideo DecodeVideo(const std::string& path) {
  DecodedVideo out;
  platform::EnsureGStreamer();
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  std::string description = std::string("uridecodebin uri=\"") + uri +
                            "\" ! videoconvert ! video/x-raw,format=BGR ! appsink name=frames sync=false";
  g_free(uri);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error) g_error_free(error);
  if (!pipeline) return out;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(s, "width", &out.width);
    gst_structure_get_int(s, "height", &out.height);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      int stride = (out.width * 3 + 3) / 4 * 4;
      size_t at = static_cast<size_t>(stride) * (out.height / 2) + static_cast<size_t>(out.width / 2) * 3;
      if (at + 3 <= map.size)
        for (int k = 0; k < 3; ++k) out.centre[k] = map.data[at + k];
      gst_buffer_unmap(buffer, &map);
    }
    if (out.frames == 0) out.first = GST_BUFFER_PTS(buffer);
    out.last = GST_BUFFER_PTS(buffer);
    ++out.frames;
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

}  // namespace capturekit_test
