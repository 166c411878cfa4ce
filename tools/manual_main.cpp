// mqxreduce_manual TEMPLATE OUTDIR: writes OUTDIR/mqxreduce.1 (the template
// with the OPTIONS of the option table), OUTDIR/mqxreduce.bash and
// OUTDIR/_mqxreduce (zsh). Run by the build.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "manual.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "mqxreduce_manual: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mqxreduce_manual TEMPLATE OUTDIR\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "mqxreduce_manual: cannot read %s\n", argv[1]);
    return 66;
  }
  const std::string dir = argv[2];
  const bool ok = WriteFile(dir + "/mqxreduce.1", mqxtool::ManPage(page.str())) &&
                  WriteFile(dir + "/mqxreduce.bash", mqxtool::BashCompletion()) &&
                  WriteFile(dir + "/_mqxreduce", mqxtool::ZshCompletion());
  return ok ? 0 : 74;
}
