// Everything of our UEFI definitions in one include.
#pragma once

#include "device-path.h"
#include "device-path-to-text.h"
#include "efi-types.h"
#include "file-info.h"
#include "loaded-image.h"
#include "rng.h"
#include "simple-file-system.h"
#include "simple-text.h"
#include "smbios.h"
#include "system-table.h"
