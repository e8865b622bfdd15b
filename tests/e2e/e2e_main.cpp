// The end-to-end test program. Besides the tests it has two chores for CTest's fixture:
//   --prepare-template   prepare the template Wine prefix afresh, once per test run
//   --remove-template    remove it again
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <iostream>

#include "e2e/wine_sandbox.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--prepare-template") == 0 ||
                      std::strcmp(argv[1], "--remove-template") == 0)) {
        try {
            if (std::strcmp(argv[1], "--prepare-template") == 0) {
                quelvar::e2e::prepareTemplate(true);
            } else {
                quelvar::e2e::removeTemplate();
            }
            return 0;
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
