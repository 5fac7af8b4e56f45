// A GStreamer device provider with fake cameras and microphones, for tests and benchmarks. It is
// a plug-in found through GST_PLUGIN_PATH, so the capture layer's own device monitor lists its
// devices and the same pipeline code runs as with real cameras. The devices come from the file
// that KWEP_FAKE_CAMERAS names, read again at every listing, one device a line:
//
//   kind=video;vid=1dfc;pid=8513;name=Doc Camera;formats=YUY2 640x480,YUY2 1280x960;pattern=smpte
//   kind=audio;name=Microphone (USB Audio)
//
// Video keys: vid, pid, name, formats (subtype WxH, comma-separated; YUY2, UYVY, NV12, YV12,
// RGB24, RGB565 or MJPG, not mixed with the others), pattern (videotestsrc's), fps (30),
// sleep (microseconds each frame is held back, for cameras slow to deliver), fail: "element"
// (the source cannot be made), "link" (its stream is not video) or "run" (it cannot start), node
// (a device node the source reports in its "device" property, as a V4L2 camera's source does;
// nothing reads it). Sources are videotestsrc/audiotestsrc with the device's caps.
#include <gst/gst.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> ParseLine(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, ';')) {
    auto eq = part.find('=');
    if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
  }
  return fields;
}

std::string RawFormat(const std::string& subtype) {
  if (subtype == "RGB24") return "BGR";
  if (subtype == "RGB565") return "RGB16";
  return subtype;
}

// Device caps and the source description of one video line.
void VideoOf(std::map<std::string, std::string>& f, std::string& caps_text, std::string& source) {
  std::string fps = f.count("fps") ? f["fps"] : "30";
  bool mjpg = false;
  std::stringstream in(f["formats"]);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::string subtype, size;
    std::stringstream one(item);
    one >> subtype >> size;
    auto x = size.find('x');
    if (x == std::string::npos) continue;
    std::string w = size.substr(0, x), h = size.substr(x + 1);
    if (!caps_text.empty()) caps_text += "; ";
    if (subtype == "MJPG") {
      mjpg = true;
      caps_text += "image/jpeg, width=(int)" + w + ", height=(int)" + h + ", framerate=(fraction)" + fps + "/1";
    } else {
      caps_text += "video/x-raw, format=(string)" + RawFormat(subtype) + ", width=(int)" + w +
                   ", height=(int)" + h + ", framerate=(fraction)" + fps + "/1";
    }
  }
  std::string pattern = f.count("pattern") ? f["pattern"] : "smpte";
  std::string fail = f["fail"];
  if (fail == "link") {
    source = "audiotestsrc is-live=true";
  } else if (fail == "run") {
    source = "filesrc location=/nonexistent/kwep-fake-camera";
  } else if (mjpg) {
    source = "videotestsrc is-live=true pattern=" + pattern + " ! jpegenc ! capsfilter caps=\"" + caps_text + "\"";
  } else {
    source = "videotestsrc is-live=true pattern=" + pattern + " ! capsfilter caps=\"" + caps_text + "\"";
  }
  if (f.count("sleep") && fail.empty()) source += " ! identity sleep-time=" + f["sleep"];
}

}  // namespace

G_BEGIN_DECLS

typedef struct {
  GstDevice parent;
  gchar* source;  // gst-launch description of the source bin; null: cannot be made
  gchar* node;    // the device node its source reports; null: none
} KwepFakeDevice;
typedef struct {
  GstDeviceClass parent_class;
} KwepFakeDeviceClass;

typedef struct {
  GstDeviceProvider parent;
} KwepFakeProvider;
typedef struct {
  GstDeviceProviderClass parent_class;
} KwepFakeProviderClass;

// The source of a device with a node: a bin around the test source with a "device" property.
typedef struct {
  GstBin parent;
  gchar* device;
} KwepFakeSource;
typedef struct {
  GstBinClass parent_class;
} KwepFakeSourceClass;

GType kwep_fake_source_get_type(void);
GType kwep_fake_device_get_type(void);
GType kwep_fake_provider_get_type(void);

G_END_DECLS

G_DEFINE_TYPE(KwepFakeSource, kwep_fake_source, GST_TYPE_BIN)
G_DEFINE_TYPE(KwepFakeDevice, kwep_fake_device, GST_TYPE_DEVICE)

static void kwep_fake_source_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<KwepFakeSource*>(object);
  if (id != 1) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_free(self->device);
  self->device = g_value_dup_string(value);
}

static void kwep_fake_source_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id != 1) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_value_set_string(value, reinterpret_cast<KwepFakeSource*>(object)->device);
}

static void kwep_fake_source_finalize(GObject* object) {
  g_free(reinterpret_cast<KwepFakeSource*>(object)->device);
  G_OBJECT_CLASS(kwep_fake_source_parent_class)->finalize(object);
}

static void kwep_fake_source_class_init(KwepFakeSourceClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = kwep_fake_source_set_property;
  object->get_property = kwep_fake_source_get_property;
  object->finalize = kwep_fake_source_finalize;
  g_object_class_install_property(
      object, 1, g_param_spec_string("device", "Device", "Device node", nullptr, G_PARAM_READWRITE));
}

static void kwep_fake_source_init(KwepFakeSource*) {}
G_DEFINE_TYPE(KwepFakeProvider, kwep_fake_provider, GST_TYPE_DEVICE_PROVIDER)

static GstElement* kwep_fake_device_create_element(GstDevice* device, const gchar* name) {
  auto* self = reinterpret_cast<KwepFakeDevice*>(device);
  if (!self->source) return nullptr;
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(self->source, TRUE, &error);
  if (error) g_error_free(error);
  if (bin && self->node) {
    auto* outer = GST_ELEMENT(g_object_new(kwep_fake_source_get_type(), "device", self->node, nullptr));
    gst_bin_add(GST_BIN(outer), bin);
    GstPad* inner = gst_element_get_static_pad(bin, "src");
    gst_element_add_pad(outer, gst_ghost_pad_new("src", inner));
    gst_object_unref(inner);
    bin = outer;
  }
  if (bin && name) gst_object_set_name(GST_OBJECT(bin), name);
  return bin;
}

static void kwep_fake_device_finalize(GObject* object) {
  g_free(reinterpret_cast<KwepFakeDevice*>(object)->source);
  g_free(reinterpret_cast<KwepFakeDevice*>(object)->node);
  G_OBJECT_CLASS(kwep_fake_device_parent_class)->finalize(object);
}

static void kwep_fake_device_class_init(KwepFakeDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = kwep_fake_device_create_element;
  G_OBJECT_CLASS(klass)->finalize = kwep_fake_device_finalize;
}

static void kwep_fake_device_init(KwepFakeDevice*) {}

static GList* kwep_fake_provider_probe(GstDeviceProvider*) {
  const char* path = g_getenv("KWEP_FAKE_CAMERAS");
  if (!path) return nullptr;
  std::ifstream file(path);
  GList* devices = nullptr;
  std::string line;
  int n = 0;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto f = ParseLine(line);
    if (f["kind"] != "video" && f["kind"] != "audio") continue;
    bool video = f["kind"] == "video";
    std::string caps_text, source;
    if (video) {
      VideoOf(f, caps_text, source);
    } else {
      caps_text = "audio/x-raw, format=(string)S16LE, rate=(int)44100, channels=(int)2";
      source = "audiotestsrc is-live=true";
    }
    GstCaps* caps = gst_caps_from_string(caps_text.c_str());
    GstStructure* props = gst_structure_new("fake-device-props", "device.bus", G_TYPE_STRING, "usb", nullptr);
    if (video) {
      std::string where = "/dev/fakevideo" + std::to_string(n++);
      gst_structure_set(props, "device.vendor.id", G_TYPE_STRING, f["vid"].c_str(), "device.product.id",
                        G_TYPE_STRING, f["pid"].c_str(), "device.path", G_TYPE_STRING, where.c_str(), nullptr);
    }
    auto* device = static_cast<KwepFakeDevice*>(
        g_object_new(kwep_fake_device_get_type(), "display-name", f["name"].c_str(), "device-class",
                     video ? "Video/Source" : "Audio/Source", "caps", caps, "properties", props, nullptr));
    device->source = f["fail"] == "element" ? nullptr : g_strdup(source.c_str());
    device->node = video && f.count("node") ? g_strdup(f["node"].c_str()) : nullptr;
    gst_caps_unref(caps);
    gst_structure_free(props);
    devices = g_list_append(devices, gst_object_ref_sink(device));
  }
  return devices;
}

static void kwep_fake_provider_class_init(KwepFakeProviderClass* klass) {
  GST_DEVICE_PROVIDER_CLASS(klass)->probe = kwep_fake_provider_probe;
  gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Fake camera provider",
                                                "Source/Video/Audio", "Cameras and microphones for tests", "kwep");
}

static void kwep_fake_provider_init(KwepFakeProvider*) {}

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_device_provider_register(plugin, "kwepfakecameras", GST_RANK_PRIMARY, kwep_fake_provider_get_type());
}

#define PACKAGE "kwep"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kwepfakecameras, "Fake cameras and microphones for tests",
                  plugin_init, "1.0", "LGPL", "kwep", "kwep")
