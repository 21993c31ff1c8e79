;; Starts with two pages of linear memory and outputs nothing.
(module
  (memory (export "memory") 2)
  (func (export "quobi_run") (result i32)
    (i32.const 0)))
