// The source revision the program was built from: 40 lower-case hexadecimal digits, printed in
// version output and carried as "SourceVersion" in the start-up traces.
#pragma once

const char* sourceRevision();
