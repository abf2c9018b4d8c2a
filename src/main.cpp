#include "app/startup.hpp"

int main(int argc, char** argv) {
    return tarnwick::app::process_main(argc, argv);
}
