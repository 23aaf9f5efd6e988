#pragma once

// Thrown by value where a failure cannot be reported through a result:
// allocation failures in constructors, copies and growth, and bad container
// access.
enum eJxException : int {
    kJxExceptionNoMemory = 1,       // allocation failure, or an array without storage
    kJxExceptionOutOfRange = 2,     // index out of range
    kJxExceptionBadPosition = 3,    // iterator at the end
};
