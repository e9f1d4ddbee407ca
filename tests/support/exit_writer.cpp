// Writes one short line to the watched standard output and returns: the line
// stays in stdio's buffer until the flush at exit, the only point at which a
// failing standard output can show.
#include "support/output.h"

int main(int, char **argv) {
    out_init(argv[0]);
    out_literal("one line, written out only at exit\n");
    return 0;
}
