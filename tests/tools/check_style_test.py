#!/usr/bin/env python3
"""tools/check-style on a small tree of its own: what breaks each rule is found, the allow-list
holds what was there, a listed entry that grows fails, and one that shrank is named."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def function(name, lines):
    body = "".join("    x += %d;\n" % i for i in range(lines - 3))
    return "int %s(int x) {\n%s    return x;\n}\n" % (name, body)


class CheckStyle(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="paginor-style-")
        os.makedirs(os.path.join(self.root, "tools"))
        shutil.copy(os.path.join(SOURCE, "tools", "check-style"), os.path.join(self.root, "tools"))
        shutil.copy(os.path.join(SOURCE, ".clang-format"), self.root)
        subprocess.run(["git", "init", "-q", self.root], check=True)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def run_check(self, *args):
        run = subprocess.run([os.path.join(self.root, "tools", "check-style")] + list(args),
                             cwd=self.root, capture_output=True, text=True)
        return run.returncode, run.stdout, run.stderr

    def test_each_rule_is_found(self):
        self.write("core/a.cpp", function("Long", 101) + function("Short", 100))
        self.write("core/b.cpp", "#include <QString>\n#include <unistd.h>\n")
        self.write("platform/c.cpp", "#include <unistd.h>\n")
        self.write("app/qt/d.cpp", "#include <QString>\n")
        self.write("tests/e.cpp", "#include <QString>\n#include <sys/stat.h>\n")
        self.write("convert/f.cpp", "int  f();\n")
        self.write("mail/g.cpp", "\n".join("int g%d();" % i for i in range(1001)) + "\n")
        status, _, errors = self.run_check()
        self.assertEqual(status, 1, errors)
        self.assertIn("core/a.cpp: Long has 101 lines, more than 100", errors)
        self.assertNotIn("Short", errors)
        self.assertIn("core/b.cpp includes <QString>, which the rules keep to app/qt/", errors)
        self.assertIn("core/b.cpp includes <unistd.h>, which the rules keep to platform/", errors)
        self.assertNotIn("platform/c.cpp includes", errors)
        self.assertNotIn("app/qt/d.cpp includes", errors)
        self.assertNotIn("tests/e.cpp includes", errors)
        self.assertIn("convert/f.cpp is not as clang-format-14 writes it", errors)
        self.assertIn("mail/g.cpp has 1001 lines, more than 1000", errors)

    def test_the_allow_list_may_only_shrink(self):
        self.write("core/a.cpp", function("Long", 120) + function("Other", 110) +
                   "namespace n {\n" + function("Other", 102) + "}  // namespace n\n")
        self.write("core/b.cpp", "#include <fcntl.h>\n")
        _, listing, _ = self.run_check("--list")
        self.assertIn("function core/a.cpp Long 120\n", listing)
        self.assertIn("include core/b.cpp fcntl.h\n", listing)
        self.assertIn("function core/a.cpp Other#2 102\n", listing)
        self.write("tools/style-allow-list", listing)
        status, out, errors = self.run_check()
        self.assertEqual(status, 0, errors)

        # Grown, new, and shrunk or gone.
        self.write("core/a.cpp", function("Long", 121) + function("Other", 105))
        self.write("core/b.cpp", "#include <fcntl.h>\n#include <unistd.h>\n")
        self.write("core/c.cpp", function("Fresh", 101))
        status, out, errors = self.run_check()
        self.assertEqual(status, 1)
        self.assertIn("core/a.cpp: Long grew from 120 to 121 lines", errors)
        self.assertIn("core/b.cpp includes <unistd.h>", errors)
        self.assertIn("core/c.cpp: Fresh has 101 lines", errors)
        self.assertIn("can be lowered to 105: function core/a.cpp Other 110", out)

        self.write("core/a.cpp", function("Long", 50) + function("Other", 50))
        self.write("core/b.cpp", "")
        os.remove(os.path.join(self.root, "core/c.cpp"))
        status, out, errors = self.run_check()
        self.assertEqual(status, 0, errors)
        self.assertIn("can be removed: function core/a.cpp Long 120", out)
        self.assertIn("can be removed: include core/b.cpp fcntl.h", out)


if __name__ == "__main__":
    unittest.main()
