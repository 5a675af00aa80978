#include <cstdio>

int main(int argc, char** argv) {
  std::puts("Tarvo");
  return 0;
}
