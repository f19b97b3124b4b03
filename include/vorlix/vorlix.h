/* Vorlix: the host-side library for fingerprint and face recognition modules. */
#ifndef VORLIX_H
#define VORLIX_H

#include "link.h"
#include "fingerprint.h"
#include "flex.h"
#include "crypto.h"
#include "images.h"
#include "face.h"

#endif
