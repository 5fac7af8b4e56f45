#pragma once
// The camera's property frame (KcShowVideoProperty): a thread of its own checks the camera's
// capture source, shows a message box when it offers no controls, and otherwise runs the settings
// frame program kcprops (beside the library) on the source's device node, waiting until a person
// closes it. Closing the camera or KcUninit ends a frame or box still open and joins its thread.
#include <atomic>
#include <functional>
#include <string>

#include "camera/core/capturekit.h"

namespace capturekit {

class CCamera;

struct PropertyFrameRequest {
  std::string node;  // the V4L2 device node whose controls the frame shows
  int x = 30, y = 30;
  KcWindow owner = nullptr;  // the camera's window
};

struct PropertyFrameHost {
  // Whether the node offers controls to show (a V4L2 device with at least one control).
  std::function<bool(const std::string& node)> offers_pages;
  // Shows the frame and returns when it is closed, or soon after stop becomes true (the frame is
  // then ended). The result is the frame's exit code, or -1 when it could not be shown.
  std::function<int(const PropertyFrameRequest& request, const std::atomic<bool>& stop)> run_frame;
};

// The library's own host: the V4L2 check and kcprops from program_dir (the library's folder
// when empty).
PropertyFrameHost DefaultPropertyFrameHost(const std::string& program_dir = {});
// Replaces the host (tests); an empty function in it falls back to the default's.
void SetPropertyFrameHost(PropertyFrameHost host);

// Starts the thread for camera (which may be closed), given whether it is open and its source's
// device node: returns at once.
void StartPropertyThread(const CCamera* camera, bool open, const std::string& node, KcWindow owner);
// Ends the frames and boxes shown for camera (all of them for null) and joins their threads.
void EndPropertyFrames(const CCamera* camera);
// Threads of property frames still running (tests).
int PropertyThreadCount();

}  // namespace capturekit
