/*
 * Defines the abstract scanner interface's virtual destructor out of line, as its only definition.
 */
#include "scanner/Scanner.h"

Scanner::~Scanner() = default;
