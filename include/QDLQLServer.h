/* QDLQLServer: the remote-playback server library of the recorder suite and its
 * client side. This is the one public header: the C exports a host calls and the
 * callback interfaces a host implements.
 *
 * Conventions: plain C calls (the Windows calling convention has no meaning here);
 * every export returns a 32-bit result unless stated otherwise; no exception ever
 * leaves an export. Contexts and parameter blocks between host and library use
 * native pointer width; nothing that crosses a network link is a pointer.
 */
#ifndef QDLQLSERVER_H_
#define QDLQLSERVER_H_

#include <stdint.h>

#if defined(QDLQL_BUILDING_LIBRARY)
#define QDLQL_API __attribute__((visibility("default")))
#else
#define QDLQL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Exports are added here by subsystem as they are built. */

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* QDLQLSERVER_H_ */
