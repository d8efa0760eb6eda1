// The server's module hooks over the companion bindings: what a QDServer asks of
// the database manager and the crypto library goes to QdDBMan.so and QdCrypto.so.
#pragma once

#include "server/server_hooks.h"

// The hooks object of the process (a static object). The application object
// installs it at start-up (SetServerHooks) and removes it at exit, after every
// server has been stopped.
ServerHooks* CompanionServerHooks();
