#include "stack_probe.h"

// Written in assembly so that no compiler-generated stack adjustment hides what the callee did.
// EDI (preserved by any conforming callee) keeps the stack pointer from before the pushes.
__asm__(
    ".text\n"
    ".globl _CallAndMeasureStack\n"
    "_CallAndMeasureStack:\n"
    "    pushl %ebp\n"
    "    movl  %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl  12(%ebp), %ecx\n"
    "    movl  16(%ebp), %esi\n"
    "    movl  %esp, %edi\n"
    "1:  testl %ecx, %ecx\n"
    "    jz    2f\n"
    "    pushl -4(%esi,%ecx,4)\n"
    "    decl  %ecx\n"
    "    jmp   1b\n"
    "2:  call  *8(%ebp)\n"
    "    movl  %edi, %eax\n"
    "    subl  %esp, %eax\n"
    "    movl  %edi, %esp\n"
    "    popl  %edi\n"
    "    popl  %esi\n"
    "    popl  %ebp\n"
    "    ret\n");
