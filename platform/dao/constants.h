// DAO's constants, under their DAO and MFC names and with their values.
#pragma once

#include "platform/sql/field_types.h"
#include "platform/win/types.h"

// Record-set types (CDaoRecordset::Open) and MFC's "use the default type" (a dynaset).
constexpr int dbOpenTable = 1;
constexpr int dbOpenDynaset = 2;
constexpr int dbOpenSnapshot = 4;
constexpr int dbOpenForwardOnly = 8;
constexpr int AFX_DAO_USE_DEFAULT_TYPE = -1;

// Options of CDaoRecordset::Open and CDaoDatabase::Execute.
constexpr int dbDenyWrite = 1;
constexpr int dbDenyRead = 2;
constexpr int dbReadOnly = 4;
constexpr int dbAppendOnly = 8;
constexpr int dbInconsistent = 16;
constexpr int dbConsistent = 32;
constexpr int dbSQLPassThrough = 64;
constexpr int dbFailOnError = 128;
constexpr int dbForwardOnly = 256;
constexpr int dbSeeChanges = 512;

// Table-definition attributes.
constexpr LONG dbHiddenObject = 1;
constexpr LONG dbSystemObject = static_cast<LONG>(0x80000002u);
constexpr LONG dbAttachExclusive = 0x10000;
constexpr LONG dbAttachSavePWD = 0x20000;
constexpr LONG dbAttachedODBC = 0x20000000;
constexpr LONG dbAttachedTable = 0x40000000;

// Field attributes; dbDescending is an index field's flag.
constexpr LONG dbFixedField = 1;
constexpr LONG dbVariableField = 2;
constexpr LONG dbAutoIncrField = 16;
constexpr LONG dbUpdatableField = 32;
constexpr LONG dbSystemField = 8192;
constexpr LONG dbHyperlinkField = 32768;
constexpr LONG dbDescending = 1;

// Field types (the values of sql::DaoType).
constexpr short dbBoolean = sql::dbBoolean;
constexpr short dbByte = sql::dbByte;
constexpr short dbInteger = sql::dbInteger;
constexpr short dbLong = sql::dbLong;
constexpr short dbCurrency = sql::dbCurrency;
constexpr short dbSingle = sql::dbSingle;
constexpr short dbDouble = sql::dbDouble;
constexpr short dbDate = sql::dbDate;
constexpr short dbBinary = sql::dbBinary;
constexpr short dbText = sql::dbText;
constexpr short dbLongBinary = sql::dbLongBinary;
constexpr short dbMemo = sql::dbMemo;
constexpr short dbGUID = sql::dbGUID;
constexpr short dbBigInt = sql::dbBigInt;
constexpr short dbVarBinary = sql::dbVarBinary;
constexpr short dbChar = sql::dbChar;
constexpr short dbNumeric = sql::dbNumeric;
constexpr short dbDecimal = sql::dbDecimal;
constexpr short dbFloat = sql::dbFloat;
constexpr short dbTime = sql::dbTime;
constexpr short dbTimeStamp = sql::dbTimeStamp;

// Levels of the Get...Info calls: each level includes the ones below it.
constexpr DWORD AFX_DAO_PRIMARY_INFO = 1;
constexpr DWORD AFX_DAO_SECONDARY_INFO = 2;
constexpr DWORD AFX_DAO_ALL_INFO = 4;

// CDaoRecordset::GetEditMode.
constexpr short dbEditNone = 0;
constexpr short dbEditInProgress = 1;
constexpr short dbEditAdd = 2;

// The collating order of every text field here (general sort order).
constexpr LONG dbSortGeneral = 1033;

// CDaoException::m_nAfxDaoError for errors of the engine.
constexpr int NO_AFX_DAO_ERROR = 0;
