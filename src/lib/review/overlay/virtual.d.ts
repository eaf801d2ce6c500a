declare module 'virtual:review-overlay' {
  /** The review overlay's script text, a function expression of its options (./build.js). */
  const script: string;
  export default script;
}
