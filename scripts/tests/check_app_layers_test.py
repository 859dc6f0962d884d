#!/usr/bin/env python3
"""check-app-layers over small trees made here: a clean one passes, a cycle,
a service including a view library and a service including ImGui fail with
the file named."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-app-layers")


def tree(files):
    root = tempfile.mkdtemp(prefix="layers-")
    atexit.register(shutil.rmtree, root, True)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, "--graph", root], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


BASE = {
    "app/base/log.h": "#pragma once\n#include <string>\n",
    "app/toolkit/theme.h": '#pragma once\n#include <imgui.h>\n#include "app/base/log.h"\n',
    "app/ui/app.h": '#pragma once\n#include "app/toolkit/theme.h"\n',
    "app/chat/composer.cpp": '#include "app/ui/app.h"\n',
    # Tests may include anything, above or below.
    "app/base/tests/log_test.cpp": '#include "app/chat/composer.h"\n#include <imgui.h>\n',
}


class CheckAppLayers(unittest.TestCase):
    def test_one_way_graph_passes_and_prints_it(self):
        code, out, err = run(tree(BASE))
        self.assertEqual(code, 0, err)
        self.assertIn("chat (view) -> ui", out)
        self.assertIn("base (service) -> -", out)

    def test_failures_name_the_file(self):
        cases = [
            ("cycle", {"app/toolkit/widgets.cpp": '#include "app/ui/app.h"\n'},
             ["include cycle between toolkit, ui", "app/toolkit/widgets.cpp (toolkit) includes app/ui/app.h (ui)"]),
            ("service includes a view", {"app/base/repaint.cpp": '#include "app/toolkit/theme.h"\n'},
             ["app/base/repaint.cpp: the service library base includes the view library toolkit"]),
            ("service includes ImGui", {"app/spell/check.cpp": "#include <imgui.h>\n"},
             ["app/spell/check.cpp: the service library spell includes the toolkit header imgui.h"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                code, _, err = run(tree({**BASE, **extra}))
                self.assertEqual(code, 1)
                for line in expected:
                    self.assertIn(line, err)


if __name__ == "__main__":
    unittest.main()
