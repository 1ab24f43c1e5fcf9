// The copy engine that cp and mv share.
#include "Level2Internal.h"
