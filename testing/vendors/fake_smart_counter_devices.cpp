#include "testing/vendors/fake_vendor.h"
