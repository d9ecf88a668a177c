// Writes the benchmarks' note corpus for programs outside the C++ benchmarks
// (the front-end's benches, scripts, hand checks):
//   note-corpus vault DIR COUNT [PER_FOLDER]   notes 0..COUNT-1 in folders under DIR
//   note-corpus document BYTES                 one long document on standard output
//   note-corpus note INDEX                     one note on standard output
#include <cstdio>
#include <cstdlib>
#include <string>

#include "note_corpus.h"

namespace {

int usage() {
  std::fputs("usage: note-corpus vault DIR COUNT [PER_FOLDER] | document BYTES | note INDEX\n",
             stderr);
  return 2;
}

bool write_out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  const quillory::bench::NoteCorpus corpus;
  if (what == "vault" && (argc == 4 || argc == 5)) {
    const int count = std::atoi(argv[3]);
    const int per_folder = argc == 5 ? std::atoi(argv[4]) : 1000;
    if (count < 0 || per_folder <= 0) return usage();
    if (!corpus.write_vault(argv[2], 0, count, per_folder)) {
      std::fprintf(stderr, "note-corpus: cannot write the vault under %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (what == "document" && argc == 3) {
    return write_out(corpus.document(std::strtoull(argv[2], nullptr, 10))) ? 0 : 1;
  }
  if (what == "note" && argc == 3) return write_out(corpus.note(std::atoi(argv[2]))) ? 0 : 1;
  return usage();
}
