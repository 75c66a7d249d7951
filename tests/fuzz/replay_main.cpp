// Runs the saved fuzz corpus through the fuzz target as an ordinary test, so
// every input that once found a fault keeps being checked in every build.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (dir == nullptr) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    int ran = 0;
    for (const std::string &name : names) {
        std::string path = std::string(argv[1]) + "/" + name;
        FILE *f = fopen(path.c_str(), "rb");
        if (f == nullptr) {
            fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++ran;
    }
    if (ran == 0) {
        fprintf(stderr, "empty corpus in %s\n", argv[1]);
        return 1;
    }
    printf("replayed %d inputs\n", ran);
    return 0;
}
