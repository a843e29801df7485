/* A library whose function is picked by a resolver the loader runs while relocating (IFUNC). */
static int Fast(void) { return 1; }
static void* Resolve(void) { return (void*)Fast; }
int pick(void) __attribute__((ifunc("Resolve")));
int call_pick(void) { return pick() + 1; }
int padding[4096] = {1};
