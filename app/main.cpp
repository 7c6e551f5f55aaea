#include <cstdio>
#include <exception>

#include "app/StartupUnit.h"

int main(int argc, char** argv) {
    try {
        return RunStrevan(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "strevan: %s\n", error.what());
        return 1;
    }
}
