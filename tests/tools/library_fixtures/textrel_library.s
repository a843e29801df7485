# A library whose code holds an absolute address, which the loader writes in while relocating
# (a text relocation).
        .data
        .globl value
value:  .quad 42
        .text
        .globl get_value
get_value:
        movabs $value, %rax
        mov (%rax), %rax
        ret
        .fill 8192, 1, 0x90
        .section .note.GNU-stack,"",@progbits
