// Products and squares modulo p = 2^512 - c (0 < c < 2^32) on eight
// little-endian 64-bit limbs, plain domain, for processors with mulx, adcx
// and adox. Inputs below 2^512, results fully reduced, r may be a or b; no
// branch or address depends on the values. Declared in FieldPm8.h.
//
//   void GkPmMulAdx8(u64* r, const u64* a, const u64* b, u64 c);
//   void GkPmSqrAdx8(u64* r, const u64* a, u64 c);
//
// Both form the 16-word product with the low eight words in a stack buffer
// and the high eight in registers, then reduce: T = low + c high (nine
// words, the top word at most c), then T + top c with the final subtraction
// of p folded in (see PM_REDUCE).

#if defined(__x86_64__) && defined(__ELF__)

        .text

// Frame: six saved registers, then the 64-byte buffer at 0(%rsp).
.macro PM_ENTER
        .cfi_startproc
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbx, -16
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbp, -24
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r12, -32
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r13, -40
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r14, -48
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r15, -56
        subq    $64, %rsp
        .cfi_adjust_cfa_offset 64
.endm

.macro PM_LEAVE
        addq    $64, %rsp
        .cfi_adjust_cfa_offset -64
        popq    %r15
        .cfi_adjust_cfa_offset -8
        popq    %r14
        .cfi_adjust_cfa_offset -8
        popq    %r13
        .cfi_adjust_cfa_offset -8
        popq    %r12
        .cfi_adjust_cfa_offset -8
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
.endm

// lo += low half of rdx x src on the CF chain, hi += high half on the OF
// chain (scratch rax, rbx).
.macro PM_STEP src, lo, hi
        mulxq   \src, %rax, %rbx
        adcxq   %rax, \lo
        adoxq   %rbx, \hi
.endm

// The last product of a row: its high half is the row's new top word, which
// takes both pending carries.
.macro PM_LAST src, lo, top
        mulxq   \src, %rax, \top
        adcxq   %rax, \lo
        movl    $0, %eax
        adcxq   %rax, \top
        adoxq   %rax, \top
.endm

// One row of the product: (w0..w7) holds words i..i+7, off = 8i. Adds
// a[i] x b (b in r8); word i is final and goes to the buffer, w0 then
// takes word i + 8.
.macro PM_ROW off, w0, w1, w2, w3, w4, w5, w6, w7
        movq    \off(%rsi), %rdx
        xorl    %eax, %eax
        PM_STEP 0(%r8), \w0, \w1
        movq    \w0, \off(%rsp)
        PM_STEP 8(%r8), \w1, \w2
        PM_STEP 16(%r8), \w2, \w3
        PM_STEP 24(%r8), \w3, \w4
        PM_STEP 32(%r8), \w4, \w5
        PM_STEP 40(%r8), \w5, \w6
        PM_STEP 48(%r8), \w6, \w7
        PM_LAST 56(%r8), \w7, \w0
.endm

// Square words 2i, 2i + 1 below word 8 (buffer at off): doubled on the CF
// chain, the diagonal half d added on the OF chain.
.macro PM_DIAG off, d
        movq    \off(%rsp), %rax
        adcxq   %rax, %rax
        adoxq   \d, %rax
        movq    %rax, \off(%rsp)
.endm

// r (rdi) := (h0..h7 : buffer) mod 2^512 - c (c in rcx). Scratch rax, rdx
// and x1, z, e.
//   T = buffer + c (h0..h7): nine words, the top word at most c.
//   With V = T[0..7] + k, k = top c (one word, c < 2^32), the result is
//   V - p = V + c - 2^512 when V + c carries out of 512 bits, else V.
//   A = T + k and B = T + k + c differ in word 0 and in the carry into word
//   1; B carries out when its word-0 sum carries and T[1..7] are all ones.
//   So word 0 is B0 or A0, and words 1..7 are T[1..7] plus one when either
//   A's word-0 sum carries or B carries out.
.macro PM_REDUCE h0, h1, h2, h3, h4, h5, h6, h7, x1, z, e
        movq    %rcx, %rdx
        xorl    %eax, %eax
        mulxq   \h0, %rax, \h0
        adcxq   0(%rsp), %rax
        mulxq   \h1, \x1, \h1
        adcxq   8(%rsp), \x1
        adoxq   \h0, \x1
        mulxq   \h2, \h0, \h2
        adcxq   16(%rsp), \h0
        adoxq   \h1, \h0
        mulxq   \h3, \h1, \h3
        adcxq   24(%rsp), \h1
        adoxq   \h2, \h1
        mulxq   \h4, \h2, \h4
        adcxq   32(%rsp), \h2
        adoxq   \h3, \h2
        mulxq   \h5, \h3, \h5
        adcxq   40(%rsp), \h3
        adoxq   \h4, \h3
        mulxq   \h6, \h4, \h6
        adcxq   48(%rsp), \h4
        adoxq   \h5, \h4
        mulxq   \h7, \h5, \h7
        adcxq   56(%rsp), \h5
        adoxq   \h6, \h5
        movq    $0, \z
        adcxq   \z, \h7
        adoxq   \z, \h7
        // T0..T7 = rax, x1, h0, h1, h2, h3, h4, h5; top = h7
        imulq   %rdx, \h7
        leaq    (\h7, %rdx), \z
        movq    \x1, \e
        andq    \h0, \e
        movq    \h1, \h6
        andq    \h2, \h6
        andq    \h3, \e
        andq    \h4, \h6
        andq    \h5, \e
        andq    \h6, \e
        movq    %rax, %rdx
        addq    \h7, %rax
        sbbq    \h6, \h6
        addq    \z, %rdx
        adcq    $0, \e
        cmovcq  %rdx, %rax
        sbbq    \e, \e
        orq     \e, \h6
        negq    \h6
        adcq    $0, \x1
        adcq    $0, \h0
        adcq    $0, \h1
        adcq    $0, \h2
        adcq    $0, \h3
        adcq    $0, \h4
        adcq    $0, \h5
        movq    %rax, 0(%rdi)
        movq    \x1, 8(%rdi)
        movq    \h0, 16(%rdi)
        movq    \h1, 24(%rdi)
        movq    \h2, 32(%rdi)
        movq    \h3, 40(%rdi)
        movq    \h4, 48(%rdi)
        movq    \h5, 56(%rdi)
.endm

// r = rdi, a = rsi, b = rdx, c = rcx.
        .globl  GkPmMulAdx8
        .hidden GkPmMulAdx8
        .type   GkPmMulAdx8, @function
        .p2align 5
GkPmMulAdx8:
        PM_ENTER
        movq    %rdx, %r8
        // row 0: words 0..8, word 0 to the buffer
        movq    0(%rsi), %rdx
        mulxq   0(%r8), %rax, %rbp
        movq    %rax, 0(%rsp)
        mulxq   8(%r8), %rax, %r9
        addq    %rax, %rbp
        mulxq   16(%r8), %rax, %r10
        adcq    %rax, %r9
        mulxq   24(%r8), %rax, %r11
        adcq    %rax, %r10
        mulxq   32(%r8), %rax, %r12
        adcq    %rax, %r11
        mulxq   40(%r8), %rax, %r13
        adcq    %rax, %r12
        mulxq   48(%r8), %rax, %r14
        adcq    %rax, %r13
        mulxq   56(%r8), %rax, %r15
        adcq    %rax, %r14
        adcq    $0, %r15
        PM_ROW  8, %rbp, %r9, %r10, %r11, %r12, %r13, %r14, %r15
        PM_ROW  16, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbp
        PM_ROW  24, %r10, %r11, %r12, %r13, %r14, %r15, %rbp, %r9
        PM_ROW  32, %r11, %r12, %r13, %r14, %r15, %rbp, %r9, %r10
        PM_ROW  40, %r12, %r13, %r14, %r15, %rbp, %r9, %r10, %r11
        PM_ROW  48, %r13, %r14, %r15, %rbp, %r9, %r10, %r11, %r12
        PM_ROW  56, %r14, %r15, %rbp, %r9, %r10, %r11, %r12, %r13
        // words 8..15: r15, rbp, r9 .. r14
        PM_REDUCE %r15, %rbp, %r9, %r10, %r11, %r12, %r13, %r14, %rbx, %rsi, %r8
        PM_LEAVE
        .size   GkPmMulAdx8, .-GkPmMulAdx8

// r = rdi, a = rsi, c = rdx.
        .globl  GkPmSqrAdx8
        .hidden GkPmSqrAdx8
        .type   GkPmSqrAdx8, @function
        .p2align 5
GkPmSqrAdx8:
        PM_ENTER
        movq    %rdx, %rcx
        // The products a[i] a[j], i < j (words 1..14); words 1..7 go to the
        // buffer once final, 8..14 stay in registers.
        // row 0: a0 x a1..a7, words 1..8 (rbp, r8 .. r14)
        movq    0(%rsi), %rdx
        mulxq   8(%rsi), %rbp, %r8
        mulxq   16(%rsi), %rax, %r9
        addq    %rax, %r8
        mulxq   24(%rsi), %rax, %r10
        adcq    %rax, %r9
        mulxq   32(%rsi), %rax, %r11
        adcq    %rax, %r10
        mulxq   40(%rsi), %rax, %r12
        adcq    %rax, %r11
        mulxq   48(%rsi), %rax, %r13
        adcq    %rax, %r12
        mulxq   56(%rsi), %rax, %r14
        adcq    %rax, %r13
        adcq    $0, %r14
        movq    %rbp, 8(%rsp)
        movq    %r8, 16(%rsp)
        // row 1: a1 x a2..a7, words 3..9 (r9 .. r15)
        movq    8(%rsi), %rdx
        xorl    %eax, %eax
        PM_STEP 16(%rsi), %r9, %r10
        PM_STEP 24(%rsi), %r10, %r11
        PM_STEP 32(%rsi), %r11, %r12
        PM_STEP 40(%rsi), %r12, %r13
        PM_STEP 48(%rsi), %r13, %r14
        PM_LAST 56(%rsi), %r14, %r15
        movq    %r9, 24(%rsp)
        movq    %r10, 32(%rsp)
        // row 2: a2 x a3..a7, words 5..10 (r11 .. r15, rbp)
        movq    16(%rsi), %rdx
        xorl    %eax, %eax
        PM_STEP 24(%rsi), %r11, %r12
        PM_STEP 32(%rsi), %r12, %r13
        PM_STEP 40(%rsi), %r13, %r14
        PM_STEP 48(%rsi), %r14, %r15
        PM_LAST 56(%rsi), %r15, %rbp
        movq    %r11, 40(%rsp)
        movq    %r12, 48(%rsp)
        // row 3: a3 x a4..a7, words 7..11 (r13, r14, r15, rbp, r8)
        movq    24(%rsi), %rdx
        xorl    %eax, %eax
        PM_STEP 32(%rsi), %r13, %r14
        PM_STEP 40(%rsi), %r14, %r15
        PM_STEP 48(%rsi), %r15, %rbp
        PM_LAST 56(%rsi), %rbp, %r8
        movq    %r13, 56(%rsp)
        // row 4: a4 x a5..a7, words 9..12 (r15, rbp, r8, r9)
        movq    32(%rsi), %rdx
        xorl    %eax, %eax
        PM_STEP 40(%rsi), %r15, %rbp
        PM_STEP 48(%rsi), %rbp, %r8
        PM_LAST 56(%rsi), %r8, %r9
        // row 5: a5 x a6, a7, words 11..13 (r8, r9, r10)
        movq    40(%rsi), %rdx
        xorl    %eax, %eax
        PM_STEP 48(%rsi), %r8, %r9
        PM_LAST 56(%rsi), %r9, %r10
        // row 6: a6 x a7, words 13..14 (r10, r11)
        movq    48(%rsi), %rdx
        mulxq   56(%rsi), %rax, %r11
        addq    %rax, %r10
        adcq    $0, %r11
        // Doubled (CF chain) plus the diagonal a[i]^2 (OF chain): words
        // 0..7 in the buffer, 8..15 in r14, r15, rbp, r8 .. r11, r13.
        movq    0(%rsi), %rdx
        xorl    %ebx, %ebx
        mulxq   %rdx, %rax, %rbx
        movq    %rax, 0(%rsp)
        movq    8(%rsp), %rax
        adcxq   %rax, %rax
        adoxq   %rbx, %rax
        movq    %rax, 8(%rsp)
        movq    8(%rsi), %rdx
        mulxq   %rdx, %r12, %r13
        PM_DIAG 16, %r12
        PM_DIAG 24, %r13
        movq    16(%rsi), %rdx
        mulxq   %rdx, %r12, %r13
        PM_DIAG 32, %r12
        PM_DIAG 40, %r13
        movq    24(%rsi), %rdx
        mulxq   %rdx, %r12, %r13
        PM_DIAG 48, %r12
        PM_DIAG 56, %r13
        movq    32(%rsi), %rdx
        mulxq   %rdx, %r12, %r13
        adcxq   %r14, %r14
        adoxq   %r12, %r14
        adcxq   %r15, %r15
        adoxq   %r13, %r15
        movq    40(%rsi), %rdx
        mulxq   %rdx, %r12, %r13
        adcxq   %rbp, %rbp
        adoxq   %r12, %rbp
        adcxq   %r8, %r8
        adoxq   %r13, %r8
        movq    48(%rsi), %rdx
        mulxq   %rdx, %r12, %r13
        adcxq   %r9, %r9
        adoxq   %r12, %r9
        adcxq   %r10, %r10
        adoxq   %r13, %r10
        movq    56(%rsi), %rdx
        mulxq   %rdx, %r12, %r13
        adcxq   %r11, %r11
        adoxq   %r12, %r11
        movl    $0, %eax
        adcxq   %rax, %r13
        adoxq   %rax, %r13
        PM_REDUCE %r14, %r15, %rbp, %r8, %r9, %r10, %r11, %r13, %rbx, %rsi, %r12
        PM_LEAVE
        .size   GkPmSqrAdx8, .-GkPmSqrAdx8

#endif

#if defined(__ELF__)
        .section .note.GNU-stack, "", @progbits
#endif
