/* Vorlix: the host-side library for fingerprint and face recognition modules. */
#ifndef VORLIX_H
#define VORLIX_H

#include "flex.h"
#include "crypto.h"
#include "link.h"
#include "fingerprint.h"

#endif
