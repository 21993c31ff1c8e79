;; Allocates blocks of 1,000,000 bytes until it is stopped.
(module
  (import "quobi:plugin/v1" "alloc" (func $alloc (param i64) (result i64)))
  (func (export "quobi_run") (result i32)
    (loop $more
      (drop (call $alloc (i64.const 1000000)))
      (br $more))
    (i32.const 0)))
