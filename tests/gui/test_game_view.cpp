#include "view_fixture.h"
