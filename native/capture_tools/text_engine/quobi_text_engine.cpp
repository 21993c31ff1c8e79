// quobi-text-engine: runs one Tesseract recognition for the application and exits.
//
// The application starts it per recognition with OMP_THREAD_LIMIT=1 in its environment (the
// OpenMP runtime reads it when it loads, before main) and kills it to cancel, so a cancel ends
// the work at once and a stuck or crashed engine never holds the application's recognition queue.
//
// Standard input: three text lines, then the pixels.
//   data folder
//   languages ("chi_sim+eng")
//   width height bytesPerLine
//   height × bytesPerLine bytes of 8-bit RGB
// Standard output: the text lines in reading order, each ended by a NUL byte. Exit status 0 when
// recognised, 2 for malformed input, 3 when the engine could not start or failed.
#include <signal.h>
#include <sys/prctl.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

bool readAll(int fd, char *buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool readLine(int fd, std::string *line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    if (c == '\n') return true;
    if (line->size() > 4096) return false;
    line->push_back(c);
  }
}

bool writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  // Ends with the application, whatever way it goes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 3;

  std::string folder, languages, size;
  if (!readLine(0, &folder) || !readLine(0, &languages) || !readLine(0, &size)) return 2;
  long width = 0, height = 0, stride = 0;
  if (std::sscanf(size.c_str(), "%ld %ld %ld", &width, &height, &stride) != 3) return 2;
  // The application never sends more than 8192 × 8192 pixels.
  if (width < 1 || height < 1 || width > 8192 || height > 8192 || stride < width * 3 || stride > width * 3 + 64)
    return 2;
  std::vector<char> pixels(static_cast<size_t>(height) * static_cast<size_t>(stride));
  if (!readAll(0, pixels.data(), pixels.size())) return 2;

  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(folder.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) return 3;
  api->SetVariable("preserve_interword_spaces", "1");
  api->SetVariable("debug_file", "/dev/null");
  api->SetImage(reinterpret_cast<const unsigned char *>(pixels.data()), static_cast<int>(width),
                static_cast<int>(height), 3, static_cast<int>(stride));
  if (api->Recognize(nullptr) != 0) return 3;
  std::string out;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      std::string line(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
      out += line;
      out.push_back('\0');
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  return writeAll(1, out.data(), out.size()) ? 0 : 3;
}
