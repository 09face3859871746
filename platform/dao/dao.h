// The DAO classes over SQLite: one include for their users.
#pragma once

#include "platform/dao/constants.h"
#include "platform/dao/database.h"
#include "platform/dao/exception.h"
#include "platform/dao/info.h"
#include "platform/dao/recordset.h"
#include "platform/dao/tabledef.h"
#include "platform/dao/variant.h"
