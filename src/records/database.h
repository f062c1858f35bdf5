// The database file reader: each line of the file is one instruction that adds a customer, an
// account, a held cheque or cash to the lists; a bad line is reported and skipped, never fatal.
#pragma once

#include "records/records.h"

// Empties `head`, then reads the file at `path` line by line into it and prints the dump.
// 0 when the file was read to its end, whatever its lines held; 1 when it cannot be opened
// (nothing printed); 2 when reading failed part-way (a read error, or no memory for a line): the
// lines before the failure have been carried out, the unfinished one is dropped, and no dump is
// printed.
int db_ReadFile(const char* path, Customer*& head);
// The same, keeping `index` in step with the list as it grows, so that no line walks the list;
// afterwards the index answers for the loaded list.
int db_ReadFile(const char* path, Customer*& head, CustomerIndex& index);

// Carries out one line as read, with its end of line ("\n", or none at the end of the file),
// printing the diagnostic of a line that fails. An amount that reads as NaN or an infinity is no
// number: the line is invalid.
void db_ParseLine(const char* line, Customer*& head);
// The same, finding cards through `index` (made to answer for `head` first) and keeping it in
// step when the line adds a customer.
void db_ParseLine(const char* line, Customer*& head, CustomerIndex& index);
