// SPDX-License-Identifier: MIT
/* Loads the colour service's library from the path given and prints the colour
   directory it chooses by default, as an installed host would find it. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: colour_directory_probe LIBRARY\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "%s: cannot load: %s\n", argv[1], dlerror());
        return 1;
    }
    using GetDirectory = size_t (*)(char*, size_t);
    auto get = reinterpret_cast<GetDirectory>(dlsym(library, "ScanfxGetColourDirectory"));
    if (get == nullptr) {
        fprintf(stderr, "%s: no ScanfxGetColourDirectory\n", argv[1]);
        return 1;
    }
    std::string directory(get(nullptr, 0) + 1, '\0');
    directory.resize(get(directory.data(), directory.size()));
    printf("%s\n", directory.c_str());
    return 0;
}
