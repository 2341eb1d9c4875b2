/* Keeps Mesa's software GL driver loaded to the end of a sanitized process.
 *
 * The driver is unloaded when a program's display closes, before the leak check at exit,
 * so what it keeps until then shows as leaks of an unknown module that no suppression can
 * name, and a leak of our own code could hide among them. Kept loaded, its frames carry
 * its name and are suppressed with the other system libraries.
 *
 * Called by the test process itself (XvfbServer) and, through the preloaded
 * libvm_gl_keeper.so that TestEnvironment hands to children in sanitized builds, by every
 * sanitized program a test starts. Any thread, before the display opens; returns whether the
 * driver is held (no driver installed is not an error of the caller). */
#ifndef VELMORA_TEST_GL_DRIVER_KEEPER_H
#define VELMORA_TEST_GL_DRIVER_KEEPER_H

#ifdef __cplusplus
extern "C" {
#endif

int vm_keep_gl_driver_loaded(void);

#ifdef __cplusplus
}
#endif

#endif
