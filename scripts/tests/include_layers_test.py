#!/usr/bin/python3
"""The layer check on small made-up trees: what passes, what fails and what it counts."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "include_layers.py")


def run(files, layers, *options):
    with tempfile.TemporaryDirectory() as tree:
        for path, text in files.items():
            os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(tree, path), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(tree, "layers.txt"), "w", encoding="utf-8") as f:
            f.write(layers)
        done = subprocess.run([sys.executable, SCRIPT, "-r", tree, *options, os.path.join(tree, "layers.txt")],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout, done.stderr


def inc(*paths):
    return "".join(f'#include "{p}"\n' for p in paths)


class LayerCheck(unittest.TestCase):
    def test_includes(self):
        cases = [
            # (what, files, layers, options, fails, fault text)
            ("down", {"d/low/a.h": "", "d/high/b.cpp": inc("d/low/a.h")}, "d/low\nd/high\n", [], False, ""),
            ("up", {"d/low/a.cpp": inc("d/high/b.h"), "d/high/b.h": ""}, "d/low\nd/high\n", [], True,
             "upward include: d/low/a.cpp -> d/high/b.h"),
            ("sideways", {"d/one/a.cpp": inc("d/two/b.h"), "d/two/b.h": ""}, "d/one | d/two\n", [], True,
             "sideways include: d/one/a.cpp -> d/two/b.h"),
            ("own folder", {"d/one/a.cpp": inc("d/one/b.h"), "d/one/b.h": ""}, "d/one\n", [], False, ""),
            ("relative name", {"d/low/a.cpp": inc("../high/b.h"), "d/high/b.h": ""}, "d/low\nd/high\n", [], True,
             "upward include: d/low/a.cpp -> d/high/b.h"),
            ("outside the units", {"d/low/a.cpp": inc("lib/x.h"), "lib/x.h": ""}, "d/low\n", [], False, ""),
            ("group below the rest", {"d/c/kit.cpp": inc("d/c/engine.h"), "d/c/engine.h": ""},
             "d/c (kit): kit\nd/c\n", [], True, "upward include: d/c/kit.cpp -> d/c/engine.h"),
            ("rest above a group", {"d/c/kit.h": "", "d/c/engine.cpp": inc("d/c/kit.h")},
             "d/c (kit): kit\nd/c\n", [], False, ""),
            ("across stacks", {"d/a/x.h": "", "d/b/y.cpp": inc("d/a/x.h")}, "[a]\nd/a\n[b]\nd/b\n", [], True,
             "include across stacks: d/b/y.cpp -> d/a/x.h"),
            ("group of no file", {"d/c/kit.h": ""}, "d/c: kit gone\n", [], True, "no file d/c/gone.*"),
            ("member away from its class", {"d/low/s.h": "struct Service {\n  void Load();\n};\n",
                                            "d/high/load.cpp": inc("d/low/s.h") + "void Service::Load() {}\n"},
             "d/low\nd/high\n", [], True, "d/high/load.cpp defines Service:: of d/low"),
            ("member beside its class", {"d/low/s.h": "class Service;\nstruct Service {\n  void Load();\n};\n",
                                         "d/low/load.cpp": inc("d/low/s.h") + "void Service::Load() {}\n"},
             "d/low\n", [], False, ""),
        ]
        for what, files, layers, options, fails, fault in cases:
            with self.subTest(what):
                rc, out, err = run(files, layers, *options)
                self.assertEqual(rc != 0, fails, out + err)
                self.assertIn(fault, out + err)

    def test_circles_are_counted_by_component(self):
        # a.cpp needs b.h and b.cpp needs a.h: no header includes a header, yet a and b need each other.
        files = {"d/c/a.h": "", "d/c/a.cpp": inc("d/c/a.h", "d/c/b.h"), "d/c/b.h": "", "d/c/b.cpp": inc("d/c/a.h"),
                 "d/c/x.h": inc("d/c/y.h"), "d/c/y.h": "", "d/c/y.cpp": inc("d/c/z.h"), "d/c/z.h": inc("d/c/x.h"),
                 "d/c/free.h": inc("d/c/a.h")}
        rc, out, _ = run(files, "d/c\n")
        self.assertEqual(rc, 0)
        self.assertIn("include circle of 2: d/c/a d/c/b", out)
        self.assertIn("include circle of 3: d/c/x d/c/y d/c/z", out)
        self.assertIn("include circles: 2", out)
        rc, out, _ = run(files, "d/c\n", "--no-circles")
        self.assertEqual(rc, 1)
        self.assertIn("include circle of 2: d/c/a d/c/b", out)

    def test_capturekit_with_its_engine_among_what_it_owns(self):
        # The include lines of capturekit's files as they stood when the camera engine, its grabbers,
        # watermarks, frame detection, property frame, device list and recording included each other.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                               "capturekit_includes_before.json"), encoding="utf-8") as f:
            files = {path: inc(*includes) for path, includes in json.load(f).items()}
        layers = ("camera/core (kit): capturekit kc_codes kc_log message_box picture picture_tools trimzone sounds"
                  " upload id_card id_card_image watermark recording property_frame\n"
                  "camera/core (owned): sample_grabber preview frame_detect\n"
                  "camera/core (engine): camera\n"
                  "camera/core\n")
        rc, out, _ = run(files, layers, "--no-circles")
        self.assertEqual(rc, 1)
        self.assertIn("include circle of 7: camera/core/camera camera/core/device_list camera/core/frame_detect "
                      "camera/core/property_frame camera/core/recording camera/core/sample_grabber "
                      "camera/core/watermark", out)
        self.assertIn("include circles: 1", out)
        self.assertIn("upward include: camera/core/sample_grabber.cpp -> camera/core/camera.h", out)


if __name__ == "__main__":
    unittest.main()
