#include <cstdio>

int main() {
    std::puts("tarnwick-server 2.4.0");
    return 0;
}
