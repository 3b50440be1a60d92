// kel-bootgen: writes the boot data of the program.
//
//   kel-bootgen SOURCE_ROOT ORDER_FILE OUTPUT.cpp
//
// Reads the order file (runtime/boot/sources.txt), loads every source it
// lists with the runtime's own lexer, so that a source that does not load
// stops the build with the lexer's report, and writes a C++ source holding
// the boot data (runtime/boot/boot_image.h): one compact Kelbin buffer with
// the records that set the datatype, native and action words (their
// interface blocks and doc strings made from the tables' texts here, once),
// then one root per source and stage mark. The output depends on nothing
// but the listed files, their order and the tables: two runs give the same
// bytes. It is written beside OUTPUT and renamed over it at the end, so a
// failed run leaves no half-written data.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/boot/boot.h"
#include "runtime/boot/boot_image.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/loader/kelbin.h"
#include "runtime/startup.h"

namespace kel {

// The tool itself is built without boot data.
const BootImage& boot_image() {
    static const BootImage empty = {nullptr, 0};
    return empty;
}

}  // namespace kel

namespace {

struct Entry {
    std::string name;
    std::string text;
    bool stage = false;
};

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Loads the text as a root of the boot data; false after printing the
// report.
bool loads(const Entry& e, kel::KelbinBootWriter& writer) {
    bool ok = true;
    kel::interp_run_on_big_stack([&] {
        kel::Cell block{kel::TYPE_NONE, 0, 0, 0};
        kel::GcRootCell keep(&block);
        try {
            kel::boot_load_source(reinterpret_cast<const uint8_t*>(e.text.data()),
                                  static_cast<uint32_t>(e.text.size()), &block);
            writer.root(&block);
        } catch (const kel::KelThrow& t) {
            std::fprintf(stderr, "kel-bootgen: %s does not load:\n", e.name.c_str());
            std::fflush(stderr);
            kel::error_report_uncaught(t);
            ok = false;
        }
    });
    return ok;
}

std::string image_source(const std::string& data) {
    std::ostringstream out;
    out << "// Written by kel-bootgen from runtime/boot/sources.txt; do not edit.\n"
           "#include \"runtime/boot/boot_image.h\"\n\nnamespace kel {\n\nnamespace {\n\n"
           "const uint8_t kData[] = {\n";
    for (size_t i = 0; i < data.size(); i++) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", static_cast<unsigned char>(data[i]));
        out << hex << ((i % 16 == 15) ? "\n" : "");
    }
    out << "\n};\n\nconst BootImage kImage = {kData, " << data.size()
        << "};\n\n}  // namespace\n\nconst BootImage& boot_image() { return kImage; }\n\n}  // namespace kel\n";
    return out.str();
}

// The word records, then the roots; false when a source does not load.
bool write_data(const std::vector<Entry>& entries, std::string& data) {
    kel::KelbinBootWriter writer;
    kel::boot_word_values([&](const char* name, const kel::Cell* value) {
        kel::Cell word{kel::TYPE_WORD, 0, 0, 0};
        kel::word_from_cstring(&word, name);
        writer.word_set(&word, value);
    });
    for (const Entry& e : entries) {
        if (e.stage) {
            kel::Cell mark;
            kel::issue_make_at(&mark, e.name.c_str() + 1);
            writer.root(&mark);
        } else if (!loads(e, writer)) {
            return false;
        }
    }
    data = writer.finish();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kel-bootgen SOURCE_ROOT ORDER_FILE OUTPUT.cpp\n");
        return 2;
    }
    std::string root = argv[1], order_path = argv[2], output = argv[3];
    std::string order;
    if (!read_file(order_path, order)) {
        std::fprintf(stderr, "kel-bootgen: cannot read %s\n", order_path.c_str());
        return 1;
    }
    std::vector<Entry> entries;
    std::istringstream lines(order);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        Entry e;
        e.name = line;
        if (line[0] == '@') {
            e.stage = true;
        } else if (!read_file(root + "/" + line, e.text)) {
            std::fprintf(stderr, "kel-bootgen: cannot read %s\n", line.c_str());
            return 1;
        }
        entries.push_back(std::move(e));
    }
    kel::runtime_init();
    std::string data;
    if (!write_data(entries, data)) return 1;
    std::string tmp = output + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << image_source(data);
    out.close();
    if (!out || std::rename(tmp.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "kel-bootgen: cannot write %s\n", output.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
