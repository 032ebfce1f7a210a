#pragma once

// Everything the editor's commands and the magic wand run on pixels.
#include "editor/algorithms/ImageCorrections.h"
#include "editor/algorithms/MagicWand.h"
#include "editor/algorithms/MatConversion.h"
#include "editor/algorithms/SelectionEdits.h"
